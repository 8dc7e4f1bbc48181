#!/usr/bin/python3
"""The runtime's stress pages: each page of pages/ runs in the real runtime,
started as the TV starts it (the simulated framework, the control-server
peer, nginx serving the page beside the sample UI's files), for a bounded
time, several at once, and one table says per page what happened.

    stress_pages.py PROGRAM [--only NAME]... [--seconds S] [--runs N] [--jobs J] [--logs DIR]

A page headed "// stress-pass: long" runs only in the long pass (or when
named with --only): its shape has a quicker test of its own. A page must
end as its header says ("// stress-outcome: runs-on", "budget",
or "runs-on or budget"):
  ran on          the page's lines kept coming for its time (every one of
                  them went through the UI loop), and "quit" then ended the
                  runtime with status 0;
  ended for its budget
                  the runtime showed its budget's error page (memory or
                  time), stayed up and quit with status 0.
Anything else fails the run: the runtime ended by itself (a crash, a signal,
the memory ceiling's own status), its lines stopped for HANG_SECONDS (a
hang; for a page its budget may end, the shipped script time limit
SCRIPT_TIME_LIMIT more, for which its one script may run), the quit took longer than the framework allows, or a sanitizer
reported. With "// stress-check: memory-back" the runtime must also hold no
more than MEMORY_BACK_MIB above the memory it held when the first page
started (as its memory budget's line says, or, for a page its time ended,
as read at the page's first line; SANITIZER_MEMORY_MIB more in a sanitizer
build) within
MEMORY_BACK_SECONDS of the error page: what the ended page held is given
back.

Each page runs for S seconds from its first line (12, or 120 with
ZV_LONG_TESTS=1; a page whose only outcome is its budget until it ends,
BUDGET_SECONDS at most), N times (1), J at once (3); with --logs, each
run's output and standard error are kept in DIR as NAME-RUN.log. The
runtime keeps its shipped settings (memory budget, time limit, collection
timer). In a sanitizer build the address checker has the whole test
run's stack setting (unless the caller's options say otherwise), the
allocator's quarantine is held at
QUARANTINE_MIB and its free memory goes back to the system after
RELEASE_TO_OS_MS, and in a race-detector build its shadow memory is
flushed as often, so that the memory the budget judges stays near what a
release build holds. The race detector also keeps every stack it met, for
good and whole (a page that recurses through the bridge gives it one at
each depth): a page that runs on, ended there for its memory budget while
its resident memory less that store was within the budget, passes, with
that store's size in the table.
"""
import argparse
import concurrent.futures
import functools
import os
import re
import struct
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
import ui_demo_check  # noqa: E402
import qox_driver  # noqa: E402

PAGES = os.path.join(HERE, "pages")
# A page's lines come every half second; none for this long is a hang
# (ten times what two loaded cores under the sanitizers take).
HANG_SECONDS = 30
# The runtime's shipped script time limit: a page ended for its time is
# silent that long before its error page.
SCRIPT_TIME_LIMIT = 30
START_SECONDS = 90
# A page that only its budget ends has this long, whatever its time.
BUDGET_SECONDS = 120
QUARANTINE_MIB = 64
# ... and what the allocator holds free goes back to the system this soon,
# as what malloc_trim gives back in a release build.
RELEASE_TO_OS_MS = 100
# After a page ended for its memory, the runtime holds at most this much
# above what it held when the first page started, this soon after the
# error page (a quarter of the shipped budget of 512 MiB; the ended page
# held the whole budget); in a sanitizer build, also what the sanitizer's
# allocator keeps: its quarantine and its caches. The time is what a
# sanitized runtime on two loaded cores needs for the collection and the
# allocator's release (a runtime that gives nothing back still fails: the
# ended page's memory stayed for 30 s and more).
MEMORY_BACK_MIB = 128
SANITIZER_MEMORY_MIB = QUARANTINE_MIB + 128
MEMORY_BACK_SECONDS = 20
# What a sanitizer, or the runtime's fatal-signal handler, writes.
REPORTS = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:|"
                     r"^SIGNAL\[")
BUDGETS = {"memory budget": "memory", "without returning": "time"}
BASELINE = re.compile(r"The page (?:took the runtime from (\d+) MiB to (\d+) MiB, more than its memory budget of (\d+)|asked for \d+ MiB at once with the runtime "
                      r"from (\d+) MiB at)")


class Page:
    def __init__(self, name):
        self.name = name
        with open(os.path.join(PAGES, name + ".js")) as file:
            self.text = file.read()
        outcome = re.search(r"^// stress-outcome: (.+)$", self.text, re.M)
        self.outcomes = {word.strip() for word in outcome.group(1).split(" or ")} if outcome else {"runs-on"}
        self.memory_back = re.search(r"^// stress-check: memory-back$", self.text, re.M) is not None
        # A check this page is known to fail at times, named in its header:
        # that failure is counted as the known fault, not the run's.
        known = re.search(r"^// stress-known-fault: (.+)$", self.text, re.M)
        self.known_fault = known.group(1).strip() if known else None
        self.long_only = re.search(r"^// stress-pass: long$", self.text, re.M) is not None


class Result:
    def __init__(self, page):
        self.page = page
        self.outcome = None  # "runs-on" or "budget"
        self.budget = ""
        self.seconds = 0.0
        self.lines = 0
        self.longest_gap = 0.0
        self.baseline = 0
        self.ended_at = 0  # MiB, where the memory budget ended the page
        self.memory_budget = 0
        self.detector_stacks = 0  # MiB of the race detector's own stack store then
        self.peak = 0
        self.notes = []
        self.failure = None
        self.known = None

    def fail(self, text):
        if not self.failure:
            self.failure = text

    def fail_known(self, check, text):
        """The page's known fault, when it is this check's."""
        if self.page.known_fault == check and not self.failure:
            self.known = text
        else:
            self.fail(text)


@functools.lru_cache(maxsize=None)
def large_png():
    """A PNG of the largest size the image decoders take (4096 x 4096, 64
    MiB decoded), some 70 KB on the wire."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    side = 4096
    rows = (b"\x00" + b"\x80\x40\x20\xff" * side) * side
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def sanitizer_report(module):
    for index, line in enumerate(module.stderr):
        if REPORTS.search(line):
            return " | ".join(module.stderr[index:index + 6])
    return None


def add_sanitizer_options(env, name, options, defaults=""):
    """The sanitizer's options: the defaults, those of the caller's
    environment (which may change the defaults), then these."""
    given = os.environ.get(name, "")
    env[name] = ":".join(part for part in (defaults, given, options) if part)


def run_page(program, page, seconds, logs, run):
    result = Result(page)
    with open(os.path.join(HERE, "prelude.js")) as file:
        prelude = file.read()
    with tempfile.TemporaryDirectory() as folder:
        demo = ui_demo_check.Demo(folder, "page.js", extra_files=[
            ("page.js", prelude + page.text), ("large.txt", "abcdefgh" * (1 << 21))])
        with open(os.path.join(folder, "ui", "large.png"), "wb") as out:
            out.write(large_png())
        # Unless the caller says otherwise, the address checker runs with
        # the whole test run's stack setting (scripts/test), so that a run
        # of the pages alone judges what the whole run does.
        add_sanitizer_options(demo.env, "ASAN_OPTIONS", "quarantine_size_mb=%d:allocator_release_to_os_interval_ms=%d" %
                              (QUARANTINE_MIB, RELEASE_TO_OS_MS), defaults="detect_stack_use_after_return=1")
        # The race detector's shadow of what the page touched is its own
        # memory, as the quarantine is the address checker's: it goes back
        # as soon.
        # It keeps every stack it met for good, whole: a page that recurses
        # through the bridge makes one at each depth, each as deep, so its
        # profile says what of the resident memory is that store.
        profile = os.path.join(folder, "detector-memory")
        add_sanitizer_options(demo.env, "TSAN_OPTIONS", "allocator_release_to_os_interval_ms=%d:flush_memory_ms=%d:"
                              "profile_memory=%s" % (RELEASE_TO_OS_MS, RELEASE_TO_OS_MS, profile))
        module = None
        try:
            module = demo.start(program)
            watch(module, result, seconds)
            if result.outcome == "budget" and page.memory_back and not result.failure:
                check_memory_back(module, result)
            if not result.failure:
                quit_runtime(module, result)
        except (qox_driver.ModuleEnded, TimeoutError, AssertionError) as error:
            result.fail(str(error)[:300])
        finally:
            if module:
                if module.process.poll() is None:
                    try:
                        result.peak = ui_demo_check.peak_memory_mib(module.process.pid)
                    except (OSError, AssertionError):
                        pass
                module.kill()
                if logs:
                    with open(os.path.join(logs, "%s-%d.log" % (page.name, run)), "w") as out:
                        out.write("\n".join(module.text + ["--- standard error"] + module.stderr) + "\n")
                report = sanitizer_report(module)
                if report:
                    # The report says why: it goes before what it caused (a
                    # runtime that ended by itself, a page that went quiet).
                    caused = " (then: %s)" % result.failure if result.failure else ""
                    result.failure = "sanitizer: " + report[:400] + caused
                result.detector_stacks = detector_stacks_mib(profile + ".%d" % module.process.pid)
            demo.close()
    if ended_for_the_detectors_stacks(result):
        result.notes.append("the race detector's stack store held %d MiB of it" % result.detector_stacks)
    elif not result.failure and result.outcome not in page.outcomes:
        result.fail_known("outcome", "expected %s" % " or ".join(sorted(page.outcomes)))
    return result


def detector_stacks_mib(path):
    """The most the race detector's stack store held, in MiB, as its memory
    profile gives it (0 when there is none: no race detector)."""
    try:
        with open(path) as file:
            return max((int(held) for held in re.findall(r" stacks=(\d+)\[", file.read())), default=0)
    except OSError:
        return 0


def ended_for_the_detectors_stacks(result):
    """A page that runs on, ended for its memory budget only by what the
    race detector keeps of its own (a release build holds none of it): the
    resident memory less that store was within the budget."""
    return (result.outcome == "budget" and result.budget == "memory" and "runs-on" in result.page.outcomes and
            result.ended_at and result.ended_at - result.detector_stacks <= result.baseline + result.memory_budget)


def watch(module, result, seconds):
    """Follows the page for its time: its lines, an error page, the end of
    the runtime."""
    began = None
    started_with = 0
    last = time.monotonic()
    seen = 0
    deadline = time.monotonic() + START_SECONDS
    reports = 0
    while True:
        now = time.monotonic()
        if module.process.poll() is not None:
            module.drain()
            result.fail("the runtime ended by itself (status %d) after %.1f s" %
                        (qox_driver.exit_status(module.process.returncode),
                         now - began if began else 0))
            return
        try:
            result.peak = max(result.peak, ui_demo_check.peak_memory_mib(module.process.pid))
        except (OSError, AssertionError):
            pass
        taken = len(module.text)
        lines = [line for line in module.text[seen:taken] if "stress: " in line]
        seen = taken
        if lines:
            if began is None:
                began = now
                started_with = rss_mib(module.process.pid)
            else:
                result.longest_gap = max(result.longest_gap, now - last)
            last = now
            result.lines += len(lines)
        arrived = len(module.reports)
        for report in module.reports[reports:arrived]:
            if report.get("ui") == "errorPage":
                description = report.get("variables", {}).get("ERROR_DESCRIPTION", "")
                kinds = [kind for text, kind in BUDGETS.items() if text in description]
                if not kinds:
                    result.fail("an error page not of a budget: %r" % report.get("variables"))
                    return
                result.outcome, result.budget = "budget", kinds[0]
                result.seconds = now - began if began else 0
                if result.budget == "memory":
                    said = ui_demo_check.wait_line(module, BASELINE.pattern, timeout=10)
                    result.baseline = int(said.group(1) or said.group(4))
                    if said.group(2):
                        result.ended_at, result.memory_budget = int(said.group(2)), int(said.group(3))
                else:
                    # No line says it for a page its time ended: what the
                    # runtime held at the page's first line.
                    result.baseline = started_with
                return
        reports = arrived
        if began is None and now > deadline:
            result.fail("no line of the page within %d s" % START_SECONDS)
            return
        if began is not None and now - began >= BUDGET_SECONDS and "runs-on" not in result.page.outcomes:
            result.fail("no budget ended the page within %d s" % BUDGET_SECONDS)
            return
        silence = HANG_SECONDS + (SCRIPT_TIME_LIMIT if "budget" in result.page.outcomes else 0)
        if began is not None and now - last > silence:
            result.fail("no line of the page for %d s (hung) after %.1f s" % (silence, last - began))
            return
        if began is not None and now - began >= seconds and "runs-on" in result.page.outcomes:
            result.outcome = "runs-on"
            result.seconds = now - began
            return
        time.sleep(0.1)


def check_memory_back(module, result):
    """The memory the ended page held is given back: the runtime's resident
    set near what it held when the first page started, soon after the error
    page."""
    if not result.baseline:
        result.fail("no line said the memory the runtime started the page with")
        return
    limit = result.baseline + MEMORY_BACK_MIB + (SANITIZER_MEMORY_MIB if sanitized(module) else 0)
    began = time.monotonic()
    while True:
        held = rss_mib(module.process.pid)
        took = time.monotonic() - began
        if held <= limit:
            result.notes.append("back to %.0f MiB in %.1f s" % (held, took))
            return
        if took > MEMORY_BACK_SECONDS:
            result.fail_known("memory-back", "still %.0f MiB %d s after the error page (at most %.0f MiB)" %
                              (held, MEMORY_BACK_SECONDS, limit))
            return
        time.sleep(0.1)


def sanitized(module):
    with open("/proc/%d/maps" % module.process.pid) as maps:
        return any("libasan" in line or "libtsan" in line for line in maps)


def quit_runtime(module, result):
    start = len(module.reports)
    module.command("quit")
    if not module.wait_for_exit(qox_driver.QUIT_WAIT, start):
        result.fail("the runtime ended without its exit event at quit")
        return
    status = module.finish()
    if status != 0:
        result.fail("quit ended the runtime with status %d" % status)


def describe(result):
    if result.outcome == "runs-on":
        what = "ran on %.0f s, %d lines, at most %.1f s apart" % (result.seconds, result.lines, result.longest_gap)
    elif result.outcome == "budget":
        what = "ended for its %s budget after %.1f s" % (result.budget, result.seconds)
    else:
        what = "-"
    return what


def table(results):
    rows = [("page", "outcome", "baseline", "peak", "", "verdict")]
    for result in results:
        rows.append((result.page.name, describe(result), "%d MiB" % result.baseline if result.baseline else "-",
                     "%.0f MiB" % result.peak, "; ".join(result.notes),
                     "FAILED: " + result.failure if result.failure else
                     "known fault: " + result.known if result.known else "ok"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]) - 1)]
    return "\n".join("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1]
                     for row in rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--only", action="append", default=[])
    long_pass = os.environ.get("ZV_LONG_TESTS") == "1"
    parser.add_argument("--seconds", type=float, default=120 if long_pass else 12)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--logs")
    args = parser.parse_args()
    names = args.only or sorted(name[:-3] for name in os.listdir(PAGES) if name.endswith(".js"))
    pages = [Page(name) for name in names]
    pages = [page for page in pages if long_pass or args.only or not page.long_only]
    runs = [(page, run) for page in pages for run in range(1, args.runs + 1)]
    if args.logs:
        os.makedirs(args.logs, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda each: run_page(args.program, each[0], args.seconds, args.logs, each[1]), runs))
    print(table(results))
    failed = [result for result in results if result.failure]
    known = [result for result in results if result.known]
    print("%d of %d runs as expected, %d with their page's known fault (at most %d)" %
          (len(results) - len(failed) - len(known), len(results), len(known),
           sum(1 for page, _ in runs if page.known_fault)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
