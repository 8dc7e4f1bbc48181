#!/usr/bin/python3
"""Reference model of the streaming engine's throughput heuristics.

Written from the stated rules of the clustered throughput distribution, the
distribution predictor, the global mixture, the monitor aggregates, the
measurement-window monitor and the buffer statistics, so that the C++ classes
can be checked against an independent reading of the same rules.

Usage: a JSON scenario on standard input, a JSON answer on standard output.
Times in scenarios are monotonic milliseconds.
"""

import json
import math
import sys

INT32_MAX = 2147483647
INT32_MIN = -2147483648


def trunc32(x):
    if x != x:
        return 0
    if x >= INT32_MAX:
        return INT32_MAX
    if x <= INT32_MIN:
        return INT32_MIN
    return int(x)  # int() truncates toward zero


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= (1 << 31) else x


class Distribution:
    """Weighted clusters of an Epanechnikov kernel density estimate."""

    def __init__(self, max_clusters, half_life_samples, warmup_samples, count_half_life_ms):
        self.max_clusters = max(max_clusters, 1)
        self.share = 1.0 - math.exp(-math.log(2.0) / max(half_life_samples, 1))
        self.decay = 1.0 - self.share
        self.warmup = max(warmup_samples, 0)
        self.rate = math.log(2.0) / max(count_half_life_ms, 1)
        self.count = 0
        self.ec = 0.0
        self.last_ms = 0  # milliseconds; the engine keeps microseconds
        self.mean = 0.0
        self.square = 0.0
        self.h = 1000.0
        # clusters: list of dicts sorted by mean; "key" orders the cost queue
        self.clusters = []
        self.seq = 0

    # -- kernel questions
    def density(self, x):
        h = self.h
        total = 0.0
        for c in self.clusters:
            u = wrap32(x - c["mean"]) / h
            if -1.0 < u < 1.0:
                total += c["count"] * c["weight"] * 0.75 * (1.0 - u * u) / h
        return total

    def cdf(self, x):
        total = 0.0
        for c in self.clusters:
            u = wrap32(x - c["mean"]) / self.h
            if u <= -1.0:
                k = 0.0
            elif u >= 1.0:
                k = 1.0
            else:
                k = (2.0 + u * (3.0 - u * u)) * 0.25
            total += c["count"] * c["weight"] * k
        return total

    def effective_count(self, at_ms):
        dt = at_ms - self.last_ms if at_ms >= self.last_ms else 0
        return self.ec * math.exp(-self.rate * dt)

    def range(self):
        if not self.clusters:
            return (0, 0)
        return (trunc32(self.clusters[0]["mean"] - self.h), trunc32(self.clusters[-1]["mean"] + self.h))

    def quantile(self, p):
        if not self.clusters:
            return 0
        lo, hi = self.range()
        return bisect_quantile(lo, hi, lambda mid: p < self.cdf(mid))

    def mode_candidates(self):
        if not self.clusters:
            return []
        events = []
        for c in self.clusters:
            events.append((trunc32(c["mean"] - self.h), 0, 1, c))
            events.append((trunc32(c["mean"] + self.h), 1, -1, c))
        events.sort(key=lambda e: (e[0], e[1]))
        first = events[0]
        active = 1
        mass = first[3]["count"] * first[3]["weight"]
        moment = first[3]["mean"] * mass
        prev = first[0]
        out = []
        for pos, _, delta, c in events[1:]:
            if active > 0 and mass > 0:
                t = trunc32(moment / mass)
                if prev < t < pos:
                    out.append(t)
            m = delta * c["count"] * c["weight"]
            active += delta
            mass += m
            moment += c["mean"] * m
            prev = pos
        return out

    def highest_mode(self, cap):
        best, best_d = 0, 0.0
        for t in self.mode_candidates():
            if cap > 0 and t >= cap:
                continue
            d = self.density(t)
            if d > best_d:
                best, best_d = t, d
        return best

    # -- merging
    def merged_mean(self, a, b):
        if a["mean"] == b["mean"]:
            return a["mean"]
        ma = a["count"] * a["weight"]
        mb = b["count"] * b["weight"]
        q = trunc32(wrap32(b["mean"] - a["mean"]) / self.h)
        if q <= 3:
            return trunc32((b["mean"] * mb + a["mean"] * ma) / (ma + mb))
        return b["mean"] if ma <= mb else a["mean"]

    def cost(self, a, b):
        w = trunc32(self.h)
        m = self.merged_mean(a, b)
        ma = a["count"] * a["weight"]
        mb = b["count"] * b["weight"]
        boxes = [(a["mean"] - w, a["mean"] + w, ma), (b["mean"] - w, b["mean"] + w, mb),
                 (m - w, m + w, -(ma + mb))]
        edges = sorted([e for box in boxes for e in box[:2]])
        total = 0.0
        for lo, hi in zip(edges, edges[1:]):
            if lo >= hi:
                continue
            delta = sum(height for start, end, height in boxes if start <= lo < end)
            total += delta * delta * (hi - lo)
        return total

    def enter(self, i):
        """Recompute cluster i's cost against its successor, queue it last among equals."""
        c = self.clusters[i]
        c["queued"] = False
        if i + 1 < len(self.clusters):
            c["cost"] = self.cost(c, self.clusters[i + 1])
            c["queued"] = True
            self.seq += 1
            c["seq"] = self.seq

    def index_of(self, mean):
        for i, c in enumerate(self.clusters):
            if c["mean"] == mean:
                return i
        return -1

    def bandwidth_update(self):
        if not self.clusters:
            self.h = 1000.0
            return
        v = self.square - self.mean * self.mean
        if v < 0:
            self.h = 100.0
            return
        h = 1.06 * math.sqrt(v) * len(self.clusters) ** -0.2
        self.h = h if h >= 100.0 else 100.0

    def reduce(self):
        while len(self.clusters) > self.max_clusters:
            queued = [c for c in self.clusters if c["queued"]]
            a = min(queued, key=lambda c: (c["cost"], c["seq"]))
            i = self.clusters.index(a)
            b = self.clusters[i + 1]
            a["queued"] = b["queued"] = False
            m = self.merged_mean(a, b)
            weight = (a["count"] * a["weight"] + b["count"] * b["weight"]) / (a["count"] + b["count"])
            if m < b["mean"]:
                a.update(mean=m, weight=weight, count=a["count"] + b["count"])
                del self.clusters[i + 1]
                self.enter(i)
            else:
                b.update(mean=m, weight=weight, count=a["count"] + b["count"])
                del self.clusters[i]
                self.enter(i)

    def add(self, x, now_ms):
        s, d = self.share, self.decay
        if self.count < self.warmup:
            n = self.count
            self.mean = (x + n * self.mean) / (n + 1)
            self.square = (x * x + n * self.square) / (n + 1)
            self.count = n + 1
        else:
            self.mean = s * x + d * self.mean
            self.square = s * x * x + d * self.square
        self.ec = self.effective_count(now_ms) + 1.0
        self.last_ms = now_ms
        self.bandwidth_update()
        warm = self.count >= self.warmup
        w = s / d if warm else (1.0 if self.count == 1 else 1.0 / (self.count - 1))
        i = self.index_of(x)
        if i >= 0:
            c = self.clusters[i]
            c["weight"] = (w + c["count"] * c["weight"]) / (c["count"] + 1)
            c["count"] += 1
            self.enter(i)
        else:
            i = 0
            while i < len(self.clusters) and self.clusters[i]["mean"] < x:
                i += 1
            self.clusters.insert(i, {"mean": x, "count": 1, "weight": w, "cost": 0.0, "queued": False, "seq": 0})
            self.enter(i)
            if i > 0:
                self.enter(i - 1)
        self.reduce()
        factor = d if warm else ((self.count - 1) / self.count if self.count >= 2 else 1.0)
        if factor != 1.0:
            for c in self.clusters:
                c["weight"] *= factor

    def scale(self):
        weights = [c["weight"] for c in self.clusters] or [0.0]
        w_min, w_max = min(weights), max(weights)
        scale = trunc32(2147483647 / w_max) if w_max > 1 else 2147483647
        if trunc32(scale * w_min) > 1000:
            scale = trunc32(1000 / w_min)
        return scale

    def saved_clusters(self):
        scale = self.scale()
        out = []
        for c in self.clusters:
            scaled = trunc32(c["weight"] * scale)
            if scaled >= 1:
                out.append([c["mean"], c["count"], scaled])
        return out or None


def bisect_quantile(lo, hi, go_lower):
    while True:
        mid = int((lo + hi) / 2) if (lo + hi) >= 0 else -int(-(lo + hi) / 2)
        if hi - lo <= 50:
            return max(mid, 0)
        if go_lower(mid):
            hi = mid
        else:
            lo = mid


class Mixture:
    """Members mixed by their effective counts at the time of the question."""

    def __init__(self, members):
        self.members = members

    def weighted(self, x, now_ms, what):
        total = weight = 0.0
        for m in self.members:
            w = m.effective_count(now_ms)
            weight += w
            total += w * getattr(m, what)(x)
        return total / weight if weight > 0 else 0.0

    def effective_count(self, now_ms):
        return sum(m.effective_count(now_ms) for m in self.members)

    def range(self):
        if not self.members:
            return (0, 0)
        ranges = [m.range() for m in self.members]
        return (min(r[0] for r in ranges), max(r[1] for r in ranges))

    def quantile(self, p, now_ms):
        lo, hi = self.range()
        return bisect_quantile(lo, hi, lambda mid: self.weighted(mid, now_ms, "cdf") > p)


def predict(settings, dist, current, now_ms, reference=None, mixture=False):
    """The predictor's answer (kbps, confidence) for a distribution."""
    method = settings.get("method", "fixedquantile")
    q = settings.get("quantile", 0.25)
    cap = settings.get("cap", True)
    margin = min(max(settings.get("margin", 25), 0), 100)
    lowest = settings.get("lowest", 0.2)
    norm = settings.get("normaliser", 1.0)

    def quant():
        return dist.quantile(q, now_ms) if mixture else dist.quantile(q)

    def mode(c):
        return 0 if mixture else dist.highest_mode(c)

    if method == "highestmode":
        raw = mode(current if cap else 0) or quant()
    elif method == "likelihoodratio" and reference is not None:
        p_ref = 1 - reference.cdf(current)
        p_own = 1 - dist.cdf(current)
        raw = (mode(current) or quant()) if p_ref > p_own else current
    else:
        raw = quant()
    conf = 0.0
    if raw != 0:
        e = dist.effective_count(now_ms)
        f = (1 - 1 / math.sqrt(e)) / norm if e > 0 else -math.inf
        conf = lowest if lowest > f else min(f, 1.0)
    capped = cap and current != 0 and raw >= current
    if not capped and conf >= lowest:
        return raw, conf
    if conf > 0:
        return current, 1.0
    return (100 - margin) * current // 100, 1.2 * lowest


def effective_count_after(half_life_ms, interval_ms, span_ms):
    x = math.exp(-(math.log(2) / half_life_ms) * interval_ms)
    n = span_ms // interval_ms
    return (1 - x ** n) / (1 - x)


class WindowMonitor:
    """The measurement-window monitor: samples of at least 100 ms, a sliding window."""

    def __init__(self, window_ms=15000, init_size=131072, fast_s=600, slow_s=604800, now_ms=0):
        self.window_us = window_ms * 1000
        self.init_size = init_size
        self.fast_s, self.slow_s = fast_s, slow_s
        self.samples = []
        self.total_bytes = 0
        self.total_us = 0
        self.idle = True
        self.period = 0
        self.cur_bytes = 0
        self.cur_start = now_ms * 1000
        self.cur_end = now_ms * 1000
        self.last_data = 0
        self.stored_b = 0
        self.stored_t = 0
        self.connects = []

    def append(self, b, start, end):
        self.samples.append((b, max(end - start, 0)))
        self.total_bytes += b
        self.total_us += max(end - start, 0)

    def trim(self):
        while len(self.samples) > 4096 or self.total_us > self.window_us:
            b, dur = self.samples.pop(0)
            self.total_bytes -= b
            self.total_us = max(self.total_us - dur, 0)

    def data(self, media, n, untimed, now_ms):
        now = now_ms * 1000
        if untimed:
            if not self.idle:
                self.stopped(media, now_ms)
            return
        self.last_data = now
        if not self.idle:
            self.period += n
            self.cur_bytes += n
            self.cur_end = now
            if now > self.cur_start + 100000:
                self.append(self.cur_bytes, self.cur_start, self.cur_end)
                self.cur_bytes, self.cur_start = 0, now
                self.trim()
        elif media == 1:
            self.idle = False
            self.cur_bytes, self.cur_start = 0, now

    def stopped(self, media, now_ms):
        if media == 0:
            return
        now = now_ms * 1000
        if not self.idle:
            self.cur_end = now
            self.append(self.cur_bytes, self.cur_start, self.cur_end)
        self.period, self.idle, self.cur_bytes, self.cur_start = 0, True, 0, now

    def current(self, now_ms):
        b, t = self.total_bytes, self.total_us
        if not self.idle:
            b += self.cur_bytes
            t += max(now_ms * 1000 - self.cur_start, 0)
        if t >= 1000000:
            return (b * 8 // (t // 1000)) & 0xFFFFFFFF
        if b <= 98304:
            return 0
        if t >= 1000:
            return (b * 8 // (t // 1000)) & 0xFFFFFFFF
        return 5120

    def predict(self, now_ms):
        m = wrap32(self.current(now_ms))
        if m > 0:
            return m, 1.0 if self.period >= self.init_size else 0.7
        if self.stored_b == 0:
            return 0, 0.0
        now = now_ms * 1000
        if now < self.stored_t + self.fast_s * 1000000:
            return self.stored_b, 0.75
        if now < self.stored_t + self.slow_s * 1000000:
            return self.stored_b, 0.3
        return self.stored_b, 0.1

    def connect_stats(self):
        if not self.connects:
            return None
        n = len(self.connects)
        mean = sum(self.connects) // n
        return mean, max(sum(c * c for c in self.connects) // n - mean * mean, 0)


def simple_aggregate(answers):
    if not answers:
        return 0, 0.0
    total = sum(c for _, c in answers)
    conf = total / len(answers)
    return (int(sum(p * c for p, c in answers) / total) if total > 0 else 0), conf


def run_distribution(s):
    p = s["params"]
    d = Distribution(p["clusters"], p["halfLife"], p["warmup"], p["countHalfLifeMs"])
    for x, t in s["samples"]:
        d.add(x, t)
    now = s["now"]
    out = {
        "clusters": [[c["mean"], c["count"], c["weight"]] for c in d.clusters],
        "bandwidth": d.h,
        "count": d.count,
        "mean": d.mean,
        "square": d.square,
        "effectiveCount": d.effective_count(now),
        "quantiles": [d.quantile(q) for q in s.get("quantiles", [])],
        "cdf": [d.cdf(x) for x in s.get("cdf", [])],
        "density": [d.density(x) for x in s.get("density", [])],
        "modes": d.mode_candidates(),
        "highestModes": [d.highest_mode(c) for c in s.get("caps", [])],
        "range": list(d.range()),
        "saved": d.saved_clusters(),
        "scale": d.scale(),
    }
    if "predict" in s:
        out["predictions"] = [list(predict(q["settings"], d, q["current"], now,
                                           reference=d if q["settings"].get("referenceSelf") else None))
                              for q in s["predict"]]
    return d, out


def run_mixture(s):
    members = []
    for m in s["members"]:
        d, _ = run_distribution(dict(m, now=s["now"]))
        members.append(d)
    mix = Mixture(members)
    now = s["now"]
    return {
        "effectiveCount": mix.effective_count(now),
        "range": list(mix.range()),
        "cdf": [mix.weighted(x, now, "cdf") for x in s.get("cdf", [])],
        "density": [mix.weighted(x, now, "density") for x in s.get("density", [])],
        "quantiles": [mix.quantile(q, now) for q in s.get("quantiles", [])],
        "predictions": [list(predict(q["settings"], mix, q["current"], now, mixture=True))
                        for q in s.get("predict", [])],
    }


def run_window(s):
    w = WindowMonitor(s.get("window", 15000), s.get("initSize", 131072), s.get("fast", 600),
                      s.get("slow", 604800), s["start"])
    if "stored" in s:
        w.stored_b, w.stored_t = s["stored"]["b"], s["stored"]["t"] * 1000
    out = []
    for e in s["events"]:
        kind, t = e[0], e[1]
        if kind == "data":
            w.data(e[2], e[3], e[4], t)
        elif kind == "stop":
            w.stopped(e[2], t)
        elif kind == "connect":
            w.connects.append(e[2] // 1000)
        elif kind == "ask":
            b, c = w.predict(t)
            out.append([w.current(t), b, c, len(w.samples), w.total_bytes, w.total_us])
        elif kind == "stats":
            out.append(list(w.connect_stats() or (0, 0)))
    return out


def run_statistics(s):
    ends = {}
    pos = 0
    out = []
    for e in s["events"]:
        if e[0] == "end":
            ends[e[1]] = e[2]
        elif e[0] == "position":
            pos = e[1]
        else:
            m = min(ends.values()) if ends else 0
            out.append([m - pos if m > pos else 0, m])
    return out


def main():
    scenario = json.load(sys.stdin)
    kind = scenario["kind"]
    if kind == "distribution":
        result = run_distribution(scenario)[1]
    elif kind == "mixture":
        result = run_mixture(scenario)
    elif kind == "window":
        result = run_window(scenario)
    elif kind == "simpleAggregate":
        result = list(simple_aggregate(scenario["answers"]))
    elif kind == "statistics":
        result = run_statistics(scenario)
    elif kind == "effectiveCountAfter":
        result = effective_count_after(*scenario["args"])
    else:
        raise SystemExit("unknown scenario " + kind)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
