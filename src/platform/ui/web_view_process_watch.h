// How the web view tells a page that is stuck from one that is only slow: the processor
// time the app's web processes spend while the page does not answer. Internal to the web
// view.
//
// Thread safety: any thread; the web view reads it on the main thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>

namespace platform::webview {

// A page that does not answer (it leaves an evaluation unanswered, or the engine finds its
// process unresponsive) may be stuck in a script, or only slow: on a busy machine its
// process waits for a processor. What tells them apart is the work the process does
// meanwhile: a page is taken for stuck once the app's web processes have spent
// kStuckWork of processor time without it answering (a script that never yields keeps
// one busy), or when it has not answered for kStuckBound in all, however little it ran.
// A page that answers anything meanwhile (an evaluation, the engine's own check, the
// view's probe) is making progress, and its count starts again.
inline constexpr auto kStuckWork = std::chrono::seconds(2);
inline constexpr auto kStuckBound = std::chrono::seconds(30);
// What a web process spends on starting and on reading its first page is no sign of a
// stuck page: on a busy machine that alone took up to 2.7 s of processor time, and a page
// asked to evaluate meanwhile does not answer until it is done. So a process's first
// kStartupWork is not counted towards kStuckWork, nor is the work of a process started
// after the page stopped answering (a spare process being readied, a new view's page).
inline constexpr auto kStartupWork = std::chrono::seconds(3);
// How often a page that does not answer is looked at while the app's loop turns.
inline constexpr auto kSlowCheck = std::chrono::milliseconds(250);

// A page that is asked nothing is watched too: one whose process's main thread has been
// running or ready to run (waiting only for a processor: a loaded machine does not hide
// it) for kBusyShare of each kBusyCheck, kBusyChecks looks in a row, is asked whether it
// still answers, and one that does not is then judged as above. A page that only works
// hard answers between its tasks and is left alone; one whose script never yields is
// ended, whether or not the app had anything to ask it.
inline constexpr auto kBusyCheck = std::chrono::seconds(1);
inline constexpr double kBusyShare = 0.75;
inline constexpr int kBusyChecks = 3;

// The message each web process sends each view whose page it runs, with its process id
// (web_process_extension.c, loaded by the engine into its processes).
inline constexpr const char* kWebProcessMessage = "tessivane-web-process";

// The processor time (in clock ticks) that each web process of this app has used so far,
// by process id. Read while the app's loop waits on a page that does not answer, so it
// reads every process's status line with plain system calls: through the standard streams
// the look at a few hundred processes took a good part of the quarter second the loop may
// wait in all.
std::map<int, long> webProcessTicks();

// The processor time (in clock ticks) web process `process` of this app has used so far;
// -1 when there is no such process.
long webProcessTicks(int process);

// How long the main thread of web process `process` of this app has run or waited to run
// so far; none when there is no such process (or the system does not tell).
std::optional<std::chrono::nanoseconds> webProcessRunnable(int process);

// The processor time that the page's own process (`process`) has used, past its start-up
// (kStartupWork), since `before` was read; a process started since counts nothing. When
// the page's process is not known (0: the engine did not load the module that tells), the
// most that any web process of this app has used so.
std::chrono::milliseconds workSince(const std::map<int, long>& before, int process);

// Clock ticks as time.
std::chrono::milliseconds ticksToTime(long ticks);

}  // namespace platform::webview
