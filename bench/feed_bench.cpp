// The whole feed pipeline (encoding plan, XML document, RSS or Atom parser) against Python's
// feedparser and against a bare libxml2 parse running the same XPath queries and reading the
// same item fields (the floor), on five generated documents: a 1 KB Atom feed of two
// entries, RSS 2.0 and Atom with 100 items each (thumbnails, HTML content), and a large RSS
// and Atom document of a few MB (100 items with long HTML bodies, since the parsers keep at
// most 100 items). A sixth row parses the 1 KB Atom feed again, each batch right after one
// feed with 4,000 distinct element and attribute names, as a thread that reads many feeds
// meets one odd feed among them: the pipeline's parser context, kept per thread, has just
// read that feed. The floor's batches follow the same parse by the pipeline (untimed, so
// both sides start from the same caches), while the floor's own context, made once, never
// reads it: the names of an odd feed are no cost a parse cannot avoid.
//
// The floor is what the pipeline cannot avoid: libxml2 parses the same bytes with the options
// the app's documents are parsed with, and the parser and XPath contexts are made once, as
// the pipeline keeps one of each per thread. The feed each parse of ours returns is kept until its batch has been
// timed, as the app keeps it; the floor frees what it read at once, as it keeps nothing.
//
// Before timing, every document is parsed by ours and by feedparser, and the item titles and
// links must agree. feedparser runs in a child /usr/bin/python3 (bench/feedparser_time.py)
// on the same bytes written to a temporary folder; its best time per parse is taken. Ours
// and the floor are timed in alternating pairs, on the steady clock and in the CPU time of
// the thread, which the load of a shared machine changes far less. After the runs a table of
// throughput and ratios is printed, with the goals (at least 50x feedparser, at most 1.1x the
// floor) and whether each document meets them. Last come hostile shapes of about 1 MB (one
// element of many attributes, as many entities declared as referred to, many alternate
// links in one item, many distinct element names, many distinct attribute names, many
// empty elements, many comments, many processing instructions, many empty items, one long
// date, one long address, a NUL every 16 bytes),
// each timed and weighed beside the ordinary document of the same size (goals: at most 2x
// its time per MB, a peak heap of at most its own peak ratio plus one copy of the body).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "heap_count.h"
#include "core/feed/feed.h"
#include "core/feed/feed_document.h"
#include "platform/base/log.h"

namespace {

constexpr int kItems = 100;
constexpr double kGoalTimesFeedparser = 50;
constexpr double kGoalTimesFloor = 1.1;
// The names of the odd feed the last row's batches follow.
constexpr int kOddFeedNames = 4000;
// The options the app's documents are parsed with: lenient and quiet, nothing from the
// network, no limit on the length of a text.
constexpr int kParseOptions =
    XML_PARSE_RECOVER | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_NONET | XML_PARSE_HUGE;


struct Document {
  std::string name;
  bool atom;
  std::string bytes;
  int items;
  // Parsed by the pipeline, untimed, before each batch of ours and of the floor's.
  std::string before = {};
};

std::string htmlBody(int item, std::size_t size) {
  std::string body = "<p>Story <b>" + std::to_string(item) +
                     "</b> from the harbour, with <a href=\"https://news.example/a/" +
                     std::to_string(item) + "\">a link</a> and an image:</p>" +
                     "<img src=\"https://img.example/" + std::to_string(item) + ".jpg\"/>";
  int paragraph = 0;
  while (body.size() < size) {
    body += "<p>Paragraph " + std::to_string(++paragraph) +
            ": the lighthouse keeper wrote <i>another</i> long note about the tides, the "
            "boats and the weather over the bay.</p>";
  }
  return body;
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out.push_back(c);
  }
  return out;
}

std::string makeRSS(std::size_t contentSize, int items = kItems) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n"
      "<title>Harbour news</title><link>https://news.example/</link>\n"
      "<description>Generated feed</description>\n";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    std::string body = htmlBody(i, contentSize);
    x += "<item>\n<title>Item " + n + ": boats and tides</title>\n";
    x += "<link>https://news.example/story/" + n + "</link>\n";
    x += "<guid isPermaLink=\"false\">story-" + n + "</guid>\n";
    x += "<pubDate>Mon, 06 Jan 2025 10:" + std::to_string(10 + i % 50) + ":00 GMT</pubDate>\n";
    x += "<dc:creator>Keeper " + n + "</dc:creator>\n";
    x += "<media:thumbnail url=\"https://img.example/thumb/" + n +
         ".jpg\" width=\"120\" height=\"90\"/>\n";
    x += "<description>" + escape(body.substr(0, 200)) + "</description>\n";
    x += "<content:encoded><![CDATA[" + body + "]]></content:encoded>\n</item>\n";
  }
  x += "</channel>\n</rss>\n";
  return x;
}

std::string makeAtom(std::size_t contentSize, int items = kItems) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xmlns:media=\"http://search.yahoo.com/mrss/\">\n"
      "<title>Harbour news</title><id>urn:example:harbour</id>\n"
      "<link rel=\"alternate\" href=\"https://news.example/\"/>\n"
      "<updated>2025-01-06T10:00:00Z</updated>\n";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    x += "<entry>\n<title>Item " + n + ": boats and tides</title>\n";
    x += "<link rel=\"alternate\" type=\"text/html\" href=\"https://news.example/story/" + n +
         "\"/>\n";
    x += "<id>urn:example:story:" + n + "</id>\n";
    x += "<updated>2025-01-06T10:" + std::to_string(10 + i % 50) + ":00Z</updated>\n";
    x += "<author><name>Keeper " + n + "</name></author>\n";
    x += "<media:thumbnail url=\"https://img.example/thumb/" + n + ".jpg\"/>\n";
    x += "<summary>Short story " + n + "</summary>\n";
    x += "<content type=\"html\">" + escape(htmlBody(i, contentSize)) + "</content>\n</entry>\n";
  }
  x += "</feed>\n";
  return x;
}

// An Atom feed of two entries, each carrying `names` / 4 extension elements of its own, with
// an attribute each: `names` element and attribute names that appear nowhere else.
std::string makeNameRich(int names) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:ext=\"urn:example:ext\">\n"
      "<title>Instruments</title><id>urn:example:instruments</id>\n"
      "<updated>2025-01-06T10:00:00Z</updated>\n";
  const int perEntry = names / 4;
  for (int entry = 0; entry < 2; ++entry) {
    std::string n = std::to_string(entry);
    x += "<entry>\n<title>Reading " + n + "</title>\n<id>urn:example:reading:" + n + "</id>\n";
    x += "<updated>2025-01-06T10:00:00Z</updated>\n";
    for (int i = entry * perEntry; i < (entry + 1) * perEntry; ++i) {
      std::string k = std::to_string(i);
      x += "<ext:gauge_" + k + "_reading unit_" + k + "_name=\"m\">1</ext:gauge_" + k +
           "_reading>\n";
    }
    x += "</entry>\n";
  }
  x += "</feed>\n";
  return x;
}

std::vector<Document>& documents() {
  static std::vector<Document> docs = {
      {"atom_1k", true, makeAtom(0, 2), 2},
      {"rss_100", false, makeRSS(1500), kItems},
      {"atom_100", true, makeAtom(1500), kItems},
      {"rss_large", false, makeRSS(40000), kItems},
      {"atom_large", true, makeAtom(30000), kItems},
      {"atom_1k_after", true, makeAtom(0, 2), 2, makeNameRich(kOddFeedNames)},
  };
  return docs;
}

// The pipeline as the feed download runs it on a body.
std::unique_ptr<core::Feed> parseOurs(const std::string& body) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                      body.size());
  return core::parseFeedDocument(core::feedDocument(bytes), nullptr);
}

std::string itemLink(const core::Entry& entry) {
  for (const core::Link& link : entry.links) {
    if (link.href && (!link.rel || *link.rel == "alternate")) return *link.href;
  }
  return entry.links.empty() || !entry.links[0].href ? "" : *entry.links[0].href;
}

// The floor: libxml2 parses, the same XPath query finds the items, and every child element's
// text (or its href and url attributes) is read, as the parsers do.
std::size_t parseFloor(const std::string& body, bool atom) {
  static xmlXPathContextPtr context = [] {
    xmlXPathContextPtr made = xmlXPathNewContext(nullptr);
    xmlXPathRegisterNs(made, BAD_CAST "atom", BAD_CAST "http://www.w3.org/2005/Atom");
    return made;
  }();
  static xmlParserCtxtPtr parser = xmlNewParserCtxt();
  xmlDocPtr doc = xmlCtxtReadMemory(parser, body.data(), static_cast<int>(body.size()), nullptr,
                                    nullptr, kParseOptions);
  if (!doc) return 0;
  context->doc = doc;
  context->node = reinterpret_cast<xmlNodePtr>(doc);
  xmlXPathObjectPtr result =
      xmlXPathEvalExpression(BAD_CAST(atom ? "./atom:feed/atom:entry" : ".//item"), context);
  std::size_t total = 0;
  if (result && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      for (xmlNodePtr child = result->nodesetval->nodeTab[i]->children; child;
           child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        for (const char* attribute : {"href", "url"}) {
          if (xmlChar* value = xmlGetProp(child, BAD_CAST attribute)) {
            total += xmlStrlen(value);
            xmlFree(value);
          }
        }
        if (xmlChar* text = xmlNodeGetContent(child)) {
          total += xmlStrlen(text);
          xmlFree(text);
        }
      }
    }
  }
  xmlXPathFreeObject(result);
  context->doc = nullptr;
  context->node = nullptr;
  xmlFreeDoc(doc);
  return total;
}

struct PythonResult {
  double seconds = 0;
  std::size_t items = 0;
  std::vector<std::pair<std::string, std::string>> titleLinks;
};

std::map<std::string, PythonResult> runFeedparser(const std::filesystem::path& folder) {
  std::string command = "/usr/bin/python3 " FEEDPARSER_SCRIPT;
  for (const Document& d : documents()) command += " " + (folder / d.name).string();
  std::map<std::string, PythonResult> results;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return results;
  std::string output;
  char buffer[65536];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (pclose(pipe) != 0) return {};
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, path;
    fields >> kind >> path;
    std::string name = std::filesystem::path(path).filename();
    if (kind == "TIME") {
      fields >> results[name].seconds >> results[name].items;
    } else if (kind == "ITEM") {
      std::string rest = line.substr(kind.size() + path.size() + 2);
      auto tab = rest.find('\t');
      results[name].titleLinks.emplace_back(rest.substr(0, tab), rest.substr(tab + 1));
    }
  }
  return results;
}

double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds per parse of `parse` over a batch long enough (about 2 ms) to time well: on the
// steady clock, and in the thread's CPU time.
struct BatchTime {
  double wall;
  double cpu;
};
template <class Parse>
BatchTime secondsPerParse(int batch, Parse&& parse) {
  const double cpuStart = threadCPUSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < batch; ++i) parse();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {wall / batch, (threadCPUSeconds() - cpuStart) / batch};
}

struct Row {
  const Document* document;
  double ours;      // seconds per parse, median
  double floor;     // the same for the libxml2 floor
  double ratio;     // median of the pairs' ours / floor
  double cpuRatio;  // the same in CPU time
};
std::vector<Row> rows;

// Each iteration is one pair: a batch of our parses and a batch of the floor's, in
// alternating order.
void BM_Compare(benchmark::State& state, const Document* d) {
  std::vector<std::unique_ptr<core::Feed>> kept;
  auto ours = [d, &kept] { kept.push_back(parseOurs(d->bytes)); };
  auto floor = [d] { benchmark::DoNotOptimize(parseFloor(d->bytes, d->atom)); };
  auto before = [d] {
    if (!d->before.empty()) benchmark::DoNotOptimize(parseOurs(d->before));
  };
  const double once = secondsPerParse(1, ours).wall;
  kept.clear();
  const int batch = std::max(1, int(0.002 / std::max(once, 1e-9)));
  kept.reserve(batch);
  benchsupport::Pairs wall;
  benchsupport::Pairs cpu;
  int round = 0;
  for (auto _ : state) {
    BatchTime oursTime{};
    BatchTime floorTime{};
    benchsupport::runPair(
        round++, wall,
        [&] {
          before();
          oursTime = secondsPerParse(batch, ours);
          return oursTime.wall;
        },
        [&] {
          before();
          floorTime = secondsPerParse(batch, floor);
          return floorTime.wall;
        });
    cpu.add(oursTime.cpu, floorTime.cpu);
    kept.clear();
  }
  rows.push_back({d, wall.medianA(), wall.medianB(), wall.medianRatio(), cpu.medianRatio()});
  state.counters["ours_us"] = wall.medianA() * 1e6;
  state.counters["floor_us"] = wall.medianB() * 1e6;
  state.counters["ours/floor"] = wall.medianRatio();
  state.counters["cpu ours/floor"] = cpu.medianRatio();
}

// ---- memory: the most heap the pipeline holds at once, the body included, beside the
// body's size, on RSS feeds of 1,000 to 100,000 items of about 1 KB (the parsers keep the
// first 100). libxml2 allocates through the counting functions (xmlMemSetup in main).

constexpr double kGoalPeakTimesDocument = 3;

struct MemoryRow {
  int items;
  double documentMB;
  double oursTimes;   // peak with the body, over the body
  double floorTimes;  // libxml2's whole tree of the same body, the same way
};

// The peak, the body included, of `work` on `body`, over the body's size.
template <class Work>
double peakTimesBody(const std::string& body, Work&& work) {
  const std::size_t before = heapcount::heldBytes();
  heapcount::resetPeak();
  work();
  const double peak = double(heapcount::peakBytes() - before) + double(body.size());
  return peak / double(body.size());
}

std::vector<MemoryRow> measureMemory() {
  std::vector<MemoryRow> rows;
  for (int items : {1000, 10000, 100000}) {
    const std::string body = makeRSS(500, items);
    std::size_t kept = 0;
    bool sameStories = true;
    double ours = peakTimesBody(body, [&] {
      auto feed = parseOurs(body);
      kept = feed->entries.size();
      for (std::size_t i = 0; i < feed->entries.size(); ++i) {
        sameStories = sameStories && feed->entries[i].title ==
                                         "Item " + std::to_string(i) + ": boats and tides";
      }
    });
    if (kept != std::size_t(kItems) || !sameStories) {
      std::fprintf(stderr, "%d items: the pipeline kept %zu stories, or not the first ones\n",
                   items, kept);
      return {};
    }
    double floor = peakTimesBody(body, [&] {
      xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                    kParseOptions);
      xmlFreeDoc(doc);
    });
    rows.push_back({items, double(body.size()) / 1e6, ours, floor});
  }
  return rows;
}

// ---- hostile shapes: documents of about 1 MB that a sloppy or hostile server may send,
// each beside the ordinary RSS document of the same size: its time per MB and its peak heap.

constexpr std::size_t kHostileSize = 1 << 20;
constexpr double kGoalHostileTimesOrdinary = 2;

// An RSS feed of two short items, the first with `itemTag` inside its item tag and `child`
// among its children.
std::string twoItemRSS(const std::string& itemTag, const std::string& child) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
         "<title>Hostile</title><link>https://news.example/</link>"
         "<item" + itemTag + "><title>first</title>" + child + "</item>"
         "<item><title>second</title></item></channel></rss>\n";
}

struct HostileShape {
  std::string name;
  std::string bytes;
};

std::vector<HostileShape> hostileShapes() {
  std::string attributes;
  for (int i = 0; attributes.size() < kHostileSize; ++i) {
    attributes += " a" + std::to_string(i) + "=\"x\"";
  }
  const std::string ordinary = makeRSS(kHostileSize / kItems);
  std::string nuls;
  for (std::size_t at = 0; at < ordinary.size(); at += 16) {
    nuls += std::string_view(ordinary).substr(at, 16);
    nuls += '\0';
  }
  // A document that declares an entity for each of its references.
  std::string declarations;
  std::string references;
  for (int i = 0; declarations.size() + references.size() < kHostileSize; ++i) {
    declarations += "<!ENTITY e" + std::to_string(i) + " 'x'>";
    references += "&e" + std::to_string(i) + ";";
  }
  std::string entities = twoItemRSS("", "<description>" + references + "</description>");
  entities.insert(entities.find("<rss"), "<!DOCTYPE rss [" + declarations + "]>\n");
  // One item of many alternate links (each went to the front of the list as it came).
  std::string links;
  for (int i = 0; links.size() < kHostileSize; ++i) {
    links += "<link rel=\"alternate\" href=\"https://news.example/" + std::to_string(i) + "\"/>";
  }
  // Elements of distinct names, and elements with attributes of distinct names.
  std::string names;
  for (int i = 0; names.size() < kHostileSize; ++i) {
    names += "<n" + std::to_string(i) + ">v</n" + std::to_string(i) + ">";
  }
  std::string attributeNames;
  for (int i = 0; attributeNames.size() < kHostileSize; ++i) {
    attributeNames += "<x a" + std::to_string(i) + "=\"1\"/>";
  }
  // Empty elements no parser reads, and comments.
  std::string empty;
  while (empty.size() < kHostileSize) empty += "<x/>";
  std::string comments;
  while (comments.size() < kHostileSize) comments += "<!-- c -->";
  // Processing instructions no parser reads, and empty items past the ones the parsers read.
  std::string instructions;
  while (instructions.size() < kHostileSize) instructions += "<?p x?>";
  std::string emptyItems;
  while (emptyItems.size() < kHostileSize) emptyItems += "<item/>";
  std::string itemFlood = twoItemRSS("", "");
  itemFlood.insert(itemFlood.find("</channel>"), emptyItems);
  return {
      {"many_attributes", twoItemRSS(attributes, "")},
      {"many_entities", entities},
      {"many_links", twoItemRSS("", links)},
      {"element_names", twoItemRSS("", names)},
      {"attribute_names", twoItemRSS("", attributeNames)},
      {"empty_elements", twoItemRSS("", empty)},
      {"comments", twoItemRSS("", comments)},
      {"instructions", twoItemRSS("", instructions)},
      {"empty_items", itemFlood},
      {"long_date", twoItemRSS("", "<pubDate>" + std::string(kHostileSize, '7') + "</pubDate>")},
      {"long_address",
       twoItemRSS("", "<enclosure type=\"audio/mpeg\" url=\"https://media.example/" +
                          std::string(kHostileSize, 'a') + ".mp3\"/>")},
      {"many_nuls", nuls},
  };
}

// The best of a few single parses, in seconds.
double bestParseSeconds(const std::string& body) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) best = std::min(best, secondsPerParse(1, [&] { parseOurs(body); }).wall);
  return best;
}

// `only`: a comma-separated list of shapes to print; all of them when empty.
void printHostileRows(std::string_view only = {}) {
  const std::string ordinary = makeRSS(kHostileSize / kItems);
  const double ordinaryPerMB = bestParseSeconds(ordinary) / (double(ordinary.size()) / 1e6);
  // Its 100 long stories are all kept: a peak to weigh the shapes' own against.
  const double ordinaryPeak = peakTimesBody(ordinary, [&] { parseOurs(ordinary); });
  std::printf("\nhostile shapes beside the ordinary RSS document of %.1f MB (%.1f ms per MB, "
              "peak %.2fx the body)\n",
              double(ordinary.size()) / 1e6, ordinaryPerMB * 1e3, ordinaryPeak);
  // The memory goal: the ordinary document's own peak ratio and one more copy of the body.
  const double peakGoal = ordinaryPeak + 1;
  std::printf("%-16s %6s %10s %14s %-7s %12s %-7s %16s\n", "shape", "MB", "ms per MB",
              "x ordinary/MB", "<= 2x", "peak x doc", "<= goal", "libxml2 ms per MB");
  bool allMet = true;
  for (const HostileShape& shape : hostileShapes()) {
    if (!only.empty() && ("," + std::string(only) + ",").find("," + shape.name + ",") ==
                             std::string::npos) {
      continue;
    }
    const double mb = double(shape.bytes.size()) / 1e6;
    const double perMB = bestParseSeconds(shape.bytes) / mb;
    // A bare libxml2 parse of the same bytes, for what the shape costs the parser alone.
    double floorSeconds = 1e9;
    for (int i = 0; i < 5; ++i) {
      floorSeconds = std::min(floorSeconds, secondsPerParse(1, [&] {
                                              xmlFreeDoc(xmlReadMemory(
                                                  shape.bytes.data(),
                                                  static_cast<int>(shape.bytes.size()), nullptr,
                                                  nullptr, kParseOptions));
                                            }).wall);
    }
    const double peak = peakTimesBody(shape.bytes, [&] { parseOurs(shape.bytes); });
    const bool fast = perMB / ordinaryPerMB <= kGoalHostileTimesOrdinary;
    const bool small = peak <= peakGoal;
    allMet = allMet && fast && small;
    std::printf("%-16s %6.2f %10.1f %13.2fx %-7s %11.2fx %-7s %16.1f\n", shape.name.c_str(), mb,
                perMB * 1e3, perMB / ordinaryPerMB, benchsupport::verdict(fast), peak,
                benchsupport::verdict(small), floorSeconds / mb * 1e3);
  }
  std::printf("goal: at most %.0fx the ordinary time per MB, a peak of at most %.2fx the body "
              "(the ordinary document's %.2fx and one copy of the body): %s\n",
              kGoalHostileTimesOrdinary, peakGoal, ordinaryPeak, benchsupport::verdict(allMet));
}

}  // namespace

int main(int argc, char** argv) {
  // Before libxml2 allocates anything: its heap is counted with ours.
  xmlMemSetup(heapcount::countedFree, heapcount::countedMalloc, heapcount::countedRealloc,
              heapcount::countedStrdup);
  platform::ScopedLogCapture quiet;
  benchmark::Initialize(&argc, argv);
  // FEED_BENCH_HOSTILE_ONLY=1 prints the hostile table alone, for quick rounds on the byte
  // pass; FEED_BENCH_HOSTILE_ONLY=element_names,many_entities prints those shapes alone.
  if (const char* only = std::getenv("FEED_BENCH_HOSTILE_ONLY"); only && *only && *only != '0') {
    printHostileRows(std::string_view(only) == "1" ? std::string_view() : only);
    return 0;
  }

  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("feed_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (const Document& d : documents()) {
    std::ofstream(folder / d.name, std::ios::binary) << d.bytes;
  }
  std::map<std::string, PythonResult> python = runFeedparser(folder);
  std::filesystem::remove_all(folder);
  if (python.empty()) {
    std::fprintf(stderr, "feedparser did not run (is python3-feedparser installed?)\n");
    return 1;
  }

  // Check: same items, titles and links as feedparser.
  bool agree = true;
  for (const Document& d : documents()) {
    auto feed = parseOurs(d.bytes);
    const PythonResult& theirs = python[d.name];
    if (feed->entries.size() != theirs.titleLinks.size() ||
        feed->entries.size() != std::size_t(d.items)) {
      std::fprintf(stderr, "%s: %zu items, feedparser %zu\n", d.name.c_str(), feed->entries.size(),
                   theirs.titleLinks.size());
      agree = false;
      continue;
    }
    for (std::size_t i = 0; i < feed->entries.size(); ++i) {
      std::string title = feed->entries[i].title.value_or("");
      std::string link = itemLink(feed->entries[i]);
      if (title != theirs.titleLinks[i].first || link != theirs.titleLinks[i].second) {
        std::fprintf(stderr, "%s item %zu: ours [%s] [%s], feedparser [%s] [%s]\n", d.name.c_str(),
                     i, title.c_str(), link.c_str(), theirs.titleLinks[i].first.c_str(),
                     theirs.titleLinks[i].second.c_str());
        agree = false;
        break;
      }
    }
    if (parseFloor(d.bytes, d.atom) == 0) {
      std::fprintf(stderr, "%s: the libxml2 floor found nothing\n", d.name.c_str());
      agree = false;
    }
  }
  if (!agree) return 1;
  std::printf("check: titles and links agree with feedparser on every document\n");

  for (const Document& d : documents()) {
    benchmark::RegisterBenchmark(("compare/" + d.name).c_str(), BM_Compare, &d)
        ->Iterations(31)
        ->Unit(benchmark::kMicrosecond);
  }
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  std::printf("\nmedians of alternating pairs; feedparser: its best time per parse; CPU: the "
              "thread's CPU time\n");
  std::printf("%-13s %7s %9s %9s %8s %10s %14s %14s %14s\n", "document", "KB", "ours MB/s",
              "ours it/s", "fp MB/s", "floor MB/s", "x feedparser", "ours / floor",
              "CPU ours/floor");
  bool allMet = true;
  for (const Row& r : rows) {
    const Document& d = *r.document;
    double fp = python[d.name].seconds;
    if (r.ours <= 0 || r.floor <= 0 || fp <= 0) continue;
    double mb = static_cast<double>(d.bytes.size()) / 1e6;
    bool fastEnough = fp / r.ours >= kGoalTimesFeedparser;
    bool nearFloor = r.ratio <= kGoalTimesFloor;
    bool nearFloorCPU = r.cpuRatio <= kGoalTimesFloor;
    allMet = allMet && fastEnough && nearFloor && nearFloorCPU;
    std::printf("%-13s %7.1f %9.1f %9.0f %8.2f %10.1f %6.1fx %-7s %5.2fx %-7s %5.2fx %-7s\n",
                d.name.c_str(), double(d.bytes.size()) / 1024, mb / r.ours, d.items / r.ours,
                mb / fp, mb / r.floor, fp / r.ours, benchsupport::verdict(fastEnough), r.ratio,
                benchsupport::verdict(nearFloor), r.cpuRatio, benchsupport::verdict(nearFloorCPU));
  }
  std::printf("atom_1k_after: atom_1k, each batch after one feed of %d distinct names\n",
              kOddFeedNames);
  std::printf("goal: at least %.0fx feedparser, at most %.1fx the libxml2 floor (clock and CPU): "
              "%s\n",
              kGoalTimesFeedparser, kGoalTimesFloor, benchsupport::verdict(allMet));

  std::vector<MemoryRow> memory = measureMemory();
  if (memory.empty()) return 1;
  std::printf("\npeak heap of the pipeline, the body included, over the body (100 stories kept)\n");
  std::printf("%8s %12s %12s %22s  %s\n", "items", "document MB", "ours x doc",
              "libxml2 whole tree x", "goal: under 3x");
  for (const MemoryRow& r : memory) {
    std::printf("%8d %12.1f %12.2f %22.2f  %s\n", r.items, r.documentMB, r.oursTimes,
                r.floorTimes, benchsupport::verdict(r.oursTimes < kGoalPeakTimesDocument));
  }
  printHostileRows();
  return 0;
}
