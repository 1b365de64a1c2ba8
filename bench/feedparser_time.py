"""Times Python's feedparser on feed files, for bench/feed_bench.cpp.

Usage: feedparser_time.py FILE...
For each file prints "TIME <file> <best seconds per parse> <item count>", then one line
"ITEM <file> <title>\t<link>" per item, so that the caller can check the results agree.
"""
import sys
import time

import feedparser


def best_time(data):
    best = float("inf")
    spent = 0.0
    runs = 0
    while runs < 3 or (spent < 1.0 and runs < 50):
        start = time.perf_counter()
        feedparser.parse(data)
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        spent += elapsed
        runs += 1
    return best


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        parsed = feedparser.parse(data)
        print("TIME %s %.9f %d" % (path, best_time(data), len(parsed.entries)))
        for entry in parsed.entries:
            title = entry.get("title", "").replace("\n", " ")
            print("ITEM %s %s\t%s" % (path, title, entry.get("link", "")))


if __name__ == "__main__":
    main()
