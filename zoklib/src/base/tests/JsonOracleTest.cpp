// JSON written by JSONFormatter is read back by python3's json module, and
// JSON written by python3 is read by Variant::fromJSON and JsonValue. Both
// sides also exchange the expected value in a small typed dump format that
// neither JSON implementation is involved in.
#include "JSONFormatter.h"
#include "JsonValue.h"
#include "Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace quorvex {
namespace base {
namespace {

// The dump format: N | B0 | B1 | I<decimal> | D<hex float> | S<length>:<bytes>
// | A<count> followed by the elements | M<count> followed by key (an S
// record) and value pairs. Records other than S end with a line feed.
const char kDumpCodec[] = R"PY(
import json, math, os, random, sys

def dump(v, out):
    if v is None: out += b'N\n'
    elif v is True: out += b'B1\n'
    elif v is False: out += b'B0\n'
    elif isinstance(v, int): out += b'I%d\n' % v
    elif isinstance(v, float): out += b'D' + v.hex().encode() + b'\n'
    elif isinstance(v, str):
        b = v.encode('utf-8')
        out += b'S%d:' % len(b) + b
    elif isinstance(v, list):
        out += b'A%d\n' % len(v)
        for e in v: dump(e, out)
    else:
        out += b'M%d\n' % len(v)
        for k, e in v.items():
            dump(k, out)
            dump(e, out)

def load(data, pos=0):
    tag = data[pos:pos + 1]
    if tag == b'S':
        colon = data.index(b':', pos)
        n = int(data[pos + 1:colon])
        return data[colon + 1:colon + 1 + n].decode('utf-8'), colon + 1 + n
    end = data.index(b'\n', pos)
    body = data[pos + 1:end].decode()
    pos = end + 1
    if tag == b'N': return None, pos
    if tag == b'B': return body == '1', pos
    if tag == b'I': return int(body), pos
    if tag == b'D': return float.fromhex(body), pos
    if tag == b'A':
        items = []
        for _ in range(int(body)):
            item, pos = load(data, pos)
            items.append(item)
        return items, pos
    items = {}
    for _ in range(int(body)):
        key, pos = load(data, pos)
        items[key], pos = load(data, pos)
    return items, pos
)PY";

// Checks the formatter's files: <flags>.json against value.dump.
const char kCheckWriter[] = R"PY(
def without_nulls(v):
    if isinstance(v, list): return [without_nulls(e) for e in v if e is not None]
    if isinstance(v, dict): return {k: without_nulls(e) for k, e in v.items() if e is not None}
    return v

def as_written(v):
    # NaN and the infinities are written as null.
    if isinstance(v, float) and not math.isfinite(v): return None
    if isinstance(v, list): return [as_written(e) for e in v]
    if isinstance(v, dict): return {k: as_written(e) for k, e in v.items()}
    return v

def same(expected, got, path):
    if isinstance(expected, float):
        # A whole double is written without a point and reads back as an int.
        ok = type(got) in (int, float) and got == expected
    elif isinstance(expected, (list, dict)):
        ok = type(got) is type(expected) and len(got) == len(expected)
        if ok:
            pairs = zip(expected, got) if isinstance(expected, list) else ((expected[k], got.get(k, ...)) for k in expected)
            for i, (e, g) in enumerate(pairs):
                same(e, g, path + [i])
    else:
        ok = type(got) is type(expected) and got == expected
    if not ok:
        sys.exit('mismatch at %r: expected %r, got %r' % (path, expected, got))

d = sys.argv[1]
value, _ = load(open(os.path.join(d, 'value.dump'), 'rb').read())
for flags in (0, 1, 2, 3):
    text = open(os.path.join(d, '%d.json' % flags), 'rb').read().decode('utf-8')
    expected = as_written(without_nulls(value) if flags & 1 else value)
    if flags & 1 and value is None:
        if text != '': sys.exit('top-level null with OmitNull wrote %r' % text)
        continue
    same(expected, json.loads(text), [flags])
)PY";

// Writes python-made JSON texts and the dump of their value.
const char kMakeDocuments[] = R"PY(
rng = random.Random(int(sys.argv[2]))
chars = 'aZ09 "\\/\b\f\n\r\t\x00\x01\x1f\x7f\u00e9\u07ff\u0800\u20ac\ufeff\uffff\U0001F600\U0010FFFF'
def text():
    return ''.join(rng.choice(chars) for _ in range(rng.randint(0, 8)))
def number():
    kind = rng.randint(0, 5)
    if kind == 0: return rng.randint(-2**63, 2**63 - 1)
    if kind == 1: return rng.randint(-1000, 1000)
    if kind == 2: return rng.uniform(-1e6, 1e6)
    if kind == 3: return rng.choice([0.0, -0.0, 1e300, -2.5e-300, 5e-324, 1e16, 3e18, 1.5, 1e22, 123456789.125])
    if kind == 4: return math.ldexp(rng.random(), rng.randint(-1000, 1000))
    return rng.choice([2**63 - 1, -2**63, 0, -1])
def value(depth):
    kind = rng.randint(0, 9 if depth < 6 else 5)
    if kind == 0: return None
    if kind == 1: return rng.random() < 0.5
    if kind in (2, 3): return number()
    if kind in (4, 5): return text()
    if kind in (6, 7): return [value(depth + 1) for _ in range(rng.randint(0, 5))]
    return {text(): value(depth + 1) for _ in range(rng.randint(0, 5))}
d = sys.argv[1]
docs = [value(0) for _ in range(int(sys.argv[3]))]
docs.append({'deep': [[[[{'x': [1, {}, []]}]]]], '': ''})
variants = [dict(ensure_ascii=True), dict(ensure_ascii=False), dict(ensure_ascii=True, indent=2), dict(ensure_ascii=False, indent='\t', sort_keys=True), dict(separators=(',', ':'))]
for i, doc in enumerate(docs):
    out = bytearray()
    dump(doc, out)
    open(os.path.join(d, '%d.dump' % i), 'wb').write(out)
    for j, options in enumerate(variants):
        open(os.path.join(d, '%d.%d.json' % (i, j)), 'wb').write(json.dumps(doc, **options).encode('utf-8'))
print(len(docs))
)PY";

// Checks JsonValue's printed texts <i>.printed against the documents.
const char kCheckPrinted[] = R"PY(
d = sys.argv[1]
for i in range(int(sys.argv[2])):
    expected, _ = load(open(os.path.join(d, '%d.dump' % i), 'rb').read())
    got = json.loads(open(os.path.join(d, '%d.printed' % i), 'rb').read().decode('utf-8'))
    if got != expected or json.dumps(got, sort_keys=True) != json.dumps(expected, sort_keys=True):
        sys.exit('document %d printed as %r' % (i, got))
)PY";

class JsonOracleTest : public ::testing::Test {
protected:
    void writeFile(const std::string& name, const std::string& bytes) const { m_dir.write(name, bytes); }
    std::string readFile(const std::string& name) const { return m_dir.read(name); }

    // Runs the codec plus the script with the folder as its first argument;
    // returns what it printed, failing the test when it exits non-zero (its
    // error text reaches the test's log).
    std::string runPython(const char* script, const std::vector<std::string>& arguments) const {
        std::vector<std::string> args{m_dir.path()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const test::CommandResult result = test::runPython(std::string(kDumpCodec) + script, "", args);
        EXPECT_EQ(0, result.exitCode);
        return result.output;
    }

    test::TempDir m_dir;
};

void dump(const Variant& value, std::string& out) {
    auto dumpString = [&](const std::string& text) { out += "S" + std::to_string(text.size()) + ":" + text; };
    switch (value.type()) {
        case Variant::Type::Null:
            out += "N\n";
            break;
        case Variant::Type::Boolean:
            out += value.boolean() ? "B1\n" : "B0\n";
            break;
        case Variant::Type::Integer:
            out += "I" + std::to_string(value.integer()) + "\n";
            break;
        case Variant::Type::Double: {
            char text[64];
            std::snprintf(text, sizeof text, "D%a\n", value.real());
            out += text;
            break;
        }
        case Variant::Type::String:
            dumpString(value.string());
            break;
        case Variant::Type::DataBuffer:
            dumpString(value.dataBuffer().toString());
            break;
        case Variant::Type::Array:
            out += "A" + std::to_string(value.size()) + "\n";
            for (const Variant& element : value.array()) dump(element, out);
            break;
        case Variant::Type::StringMap:
            out += "M" + std::to_string(value.size()) + "\n";
            for (const auto& entry : value.map()) {
                dumpString(entry.first);
                dump(entry.second, out);
            }
            break;
        case Variant::Type::Custom:
            break;
    }
}

Variant undump(const std::string& data, size_t& pos) {
    const char tag = data.at(pos);
    if (tag == 'S') {
        const size_t colon = data.find(':', pos);
        const size_t length = std::stoul(data.substr(pos + 1, colon - pos - 1));
        pos = colon + 1 + length;
        return Variant(data.substr(colon + 1, length));
    }
    const size_t end = data.find('\n', pos);
    const std::string body = data.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    switch (tag) {
        case 'N':
            return Variant();
        case 'B':
            return Variant(body == "1");
        case 'I':
            return Variant(static_cast<int64_t>(std::stoll(body)));
        case 'D':
            return Variant(std::strtod(body.c_str(), nullptr));
        case 'A': {
            Variant array(Variant::Array{});
            for (size_t n = std::stoul(body); n > 0; --n) array[array.size()] = undump(data, pos);
            return array;
        }
        default: {
            Variant map(Variant::StringMap{});
            for (size_t n = std::stoul(body); n > 0; --n) {
                const Variant key = undump(data, pos);
                map[key.string()] = undump(data, pos);
            }
            return map;
        }
    }
}

// The expected value as Variant::fromJSON delivers it: an empty object is
// Null, and a float written in exponent form may denote an exact integer.
::testing::AssertionResult sameAsParsed(const Variant& expected, const Variant& got,
                                        const std::string& where) {
    auto fail = [&]() {
        return ::testing::AssertionFailure()
               << where << ": expected " << expected.toString() << ", got " << got.toString();
    };
    if (expected.type() == Variant::Type::StringMap && expected.size() == 0) {
        return got.isNull() ? ::testing::AssertionSuccess() : fail();
    }
    if (expected.type() == Variant::Type::Double && got.type() == Variant::Type::Integer) {
        return static_cast<double>(got.integer()) == expected.real() ? ::testing::AssertionSuccess() : fail();
    }
    if (expected.type() != got.type() || expected.size() != got.size()) return fail();
    if (expected.type() == Variant::Type::Array) {
        for (size_t i = 0; i < expected.size(); ++i) {
            auto result = sameAsParsed(expected[i], got[i], where + "[" + std::to_string(i) + "]");
            if (!result) return result;
        }
        return ::testing::AssertionSuccess();
    }
    if (expected.type() == Variant::Type::StringMap) {
        for (const auto& entry : expected.map()) {
            const auto found = got.map().find(entry.first);
            if (found == got.map().end()) return fail();
            auto result = sameAsParsed(entry.second, found->second, where + "." + entry.first);
            if (!result) return result;
        }
        return ::testing::AssertionSuccess();
    }
    return expected == got ? ::testing::AssertionSuccess() : fail();
}

// A varied tree: nesting, escapes and control bytes, UTF-8 of every
// length, extreme integers, doubles of 15 significant digits and the
// non-finite ones.
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : m_random(seed) {}

    Variant make(int depth) {
        switch (pick(depth < 6 ? 10 : 6)) {
            case 0:
                return Variant();
            case 1:
                return Variant(pick(2) == 1);
            case 2:
                return integer();
            case 3:
                return real();
            case 4:
                return Variant(text());
            case 5: {
                const std::string bytes = text();
                return Variant(DataBuffer(bytes.data(), static_cast<int>(bytes.size())));
            }
            case 6:
            case 7: {
                Variant array(Variant::Array{});
                for (int n = pick(6); n > 0; --n) array[array.size()] = make(depth + 1);
                return array;
            }
            default: {
                Variant map(Variant::StringMap{});
                for (int n = pick(6); n > 0; --n) map[text()] = make(depth + 1);
                return map;
            }
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    Variant integer() {
        static const int64_t special[] = {0, -1, std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max(), int64_t{1} << 53};
        if (pick(3) == 0) return Variant(special[pick(5)]);
        return Variant(static_cast<int64_t>(m_random()));
    }

    Variant real() {
        static const double special[] = {0.0,
                                         -0.0,
                                         1e300,
                                         -1e-300,
                                         0.1,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
        if (pick(3) == 0) return Variant(special[pick(8)]);
        const double raw =
            std::ldexp(std::uniform_real_distribution<double>(-1, 1)(m_random), pick(600) - 300);
        char text[40];
        std::snprintf(text, sizeof text, "%.15g", raw);
        return Variant(std::strtod(text, nullptr));
    }

    std::string text() {
        static const char* const pieces[] = {"a",
                                             "Z9",
                                             " ",
                                             "\"",
                                             "\\",
                                             "/",
                                             "\b",
                                             "\f",
                                             "\n",
                                             "\r",
                                             "\t",
                                             "\x01",
                                             "\x1f",
                                             "\x0b",
                                             "\x7f",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\xEF\xBB\xBF",
                                             "key"};
        std::string result;
        for (int n = pick(7); n > 0; --n) result += pieces[pick(20)];
        if (pick(8) == 0) result += std::string(1, '\0');
        return result;
    }

    std::mt19937_64 m_random;
};

TEST_F(JsonOracleTest, PythonReadsWhatTheFormatterWrites) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        TreeMaker maker(seed);
        Variant tree;
        for (int i = 0; i < 8; ++i) tree[tree.size()] = maker.make(1);
        if (seed == 1) tree = maker.make(0);
        std::string dumped;
        dump(tree, dumped);
        writeFile("value.dump", dumped);
        for (uint32_t flags : {0u, 1u, 2u, 3u}) {
            writeFile(std::to_string(flags) + ".json", JSONFormatter(flags).format(tree));
        }
        runPython(kCheckWriter, {});
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ": " << JSONFormatter(0).format(tree);
            return;
        }
    }
}

TEST_F(JsonOracleTest, ParsersReadWhatPythonWrites) {
    const int documents = std::stoi(runPython(kMakeDocuments, {"7", "60"}));
    ASSERT_GT(documents, 60);
    const int variants = 5;
    for (int i = 0; i < documents; ++i) {
        const std::string dumped = readFile(std::to_string(i) + ".dump");
        size_t pos = 0;
        const Variant expected = undump(dumped, pos);
        JsonValue first;
        for (int j = 0; j < variants; ++j) {
            const std::string name = std::to_string(i) + "." + std::to_string(j) + ".json";
            const std::string text = readFile(name);
            std::istringstream in(text);
            EXPECT_TRUE(sameAsParsed(expected, Variant::fromJSON(in), name)) << text;

            JsonValue json(JsonValue::JsonNull);
            json.parse(text);
            ASSERT_TRUE(json.isValid()) << name;
            if (j == 0) first = json;
            // Every layout of one document gives the same tree.
            EXPECT_EQ(first, json) << name;
        }
        writeFile(std::to_string(i) + ".printed", first.toString());
    }
    runPython(kCheckPrinted, {std::to_string(documents)});
}

}  // namespace
}  // namespace base
}  // namespace quorvex
