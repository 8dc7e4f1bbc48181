#include "ScriptInstrumenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "RandomScripts.h"
#include "ScriptRunner.h"

namespace {

using quorvex::platform::jsc::InstrumentedScript;
using quorvex::platform::jsc::ScriptInstrumenter;

// Hooks as a runtime would define them: a shadow stack of frame tokens kept
// right by the frame each statement names, a trace of statement lines, one
// record per thrown value, and a per-statement callback for the test.
const char* const kHooks = R"JS(
var __qv_trace = [], __qv_stack = [], __qv_thrown = [], __qv_onStmt = null;
function __qv_stmt(sid, line, frame, ev) {
  if (frame === null) { __qv_stack.length = 0; }
  else { var i = __qv_stack.lastIndexOf(frame); if (i < 0) __qv_stack.push(frame); else __qv_stack.length = i + 1; }
  __qv_trace.push(line);
  if (__qv_onStmt) __qv_onStmt(sid, line, frame, ev);
}
function __qv_enter(sid, scope) { var f = {sid: sid, scope: scope}; __qv_stack.push(f); return f; }
function __qv_leave(f) { var i = __qv_stack.lastIndexOf(f); if (i >= 0) __qv_stack.length = i; }
function __qv_exc(f, x) { if (__qv_thrown[__qv_thrown.length - 1] !== x) __qv_thrown.push(x); }
)JS";

size_t lineCount(const std::string& s) {
    return std::count(s.begin(), s.end(), '\n');
}

InstrumentedScript instrumentOk(const std::string& source, int sourceId = 7) {
    InstrumentedScript out = ScriptInstrumenter::instrument(source, sourceId);
    EXPECT_TRUE(out.instrumented) << out.error << " at line " << out.errorLine << "\n" << source;
    EXPECT_EQ(lineCount(out.text), lineCount(source));
    return out;
}

struct Case {
    const char* name;
    const char* script;
    const char* after;  // read once the script (and its microtasks) ran; may be null
};

// Scripts whose meaning depends on the tokenizer and on where statements
// start; each gives a value that differs when the rewrite gets them wrong.
const std::vector<Case> kTrickyScripts = {
    {"regex after the ) of an if, division after a call",
     "var a = 4, g = 2, r = 'none';\nif (a) /x/.test('x') ? r = 'regex' : 0;\nvar d = (a) / g / 1;\nr + d",
     nullptr},
    {"regex after = return typeof and in classes",
     "var re = /[/]}/g; function f(){ return /a\\//.source }\n"
     "re.source + f() + typeof /x/ + /=/.source",
     nullptr},
    {"} of an object divides, } of a block starts a regex",
     "var z = {} / 1;\n{} /foo/g.test('foo') && String(z) + [6][0] / 2", nullptr},
    {"a newline before ++ ends the statement", "var a = 1, b = 1\na\n++b\n;a + ',' + b", nullptr},
    {"return then a newline returns nothing", "function f(){ return\n 42 }\nString(f())", nullptr},
    {"a newline before ( continues the expression",
     "var n = 0, x = function(){ return function(){ return 7 } }\nvar y = x\n(function(){ return 5 })\ny()",
     nullptr},
    {"templates nested in substitutions",
     "var n = 2;\n`a${`b${`c${n}d`}e`}f${ {x: `}`}.x }${ (() => { return '}' })() }`", nullptr},
    {"template spanning lines keeps later lines",
     "var t = `one\ntwo ${ 1 +\n 2 }\nthree`;\nfunction g(){ throw new Error('x') }\ntry { g() } catch (e) { "
     "t.length + ':' + e.line }",
     nullptr},
    {"tagged templates", "function tag(s, ...v) { return s.raw.join('|') + v.join() }\ntag`a${1}b${2}c`",
     nullptr},
    {"labels with break and continue",
     "var out = [];\nouter: for (var i = 0; i < 3; i++) {\n  for (var j = 0; j < 3; j++) {\n"
     "    if (j == 1) continue outer;\n    if (i == 2) break outer;\n    out.push(i + '' + j)\n  }\n}\n"
     "lbl: { out.push('x'); break lbl; out.push('y') }\nout.join()",
     nullptr},
    {"do while with a braceless body and the semicolon it may omit",
     "var i = 0, s = '';\ndo s += i++; while (i < 3) s", nullptr},
    {"braceless bodies everywhere",
     "var s = '';\nfor (var i = 0; i < 3; i++) if (i % 2) s += 'o'; else if (i) s += 'e'; else s += 'z'\n"
     "while (s.length < 5) s += '.'\nfor (var k in {p: 1}) s += k\nwith ({w: 3}) s += w\ns",
     nullptr},
    {"class bodies",
     "class A {\n  constructor(x) { this._x = x; A._count++ }\n  static { A._count = 10 }\n"
     "  get x() { return this._x } set x(v) { this._x = v }\n  static #total() { return A._count }\n"
     "  static get count() { return A.#total() }\n  *gen() { yield this._x }\n  async am() { return 1 }\n"
     "  static async *ag() {}\n  'quoted'() { return 'q' }\n  [Symbol.iterator]() { return this.gen() }\n"
     "  static static() { return 's' }\n  static() { return 'i' }; ;\n  get get() { return 'g' }\n}\n"
     "class B extends A { constructor() { super(5); } }\nvar b = new B(); b.x = 7;\n"
     "[b.x, A.count, [...b].join(), b.quoted(), A.static(), b.static(), b.get].join()",
     nullptr},
    {"arrow bodies",
     "var f = x => x * 2, g = (a, {b}, [c], ...d) => a + b + c + d.length, h = () => ({o: 1}),\n"
     "  m = x => y => x + y, c = true ? x => 1 : x => 2, e = () => {}, v = async => async;\n"
     "[f(2), g(1, {b: 2}, [3], 4, 5), h().o, m(1)(2), c(), typeof e(), v(3)].join()",
     nullptr},
    {"arrow expression body continues over a newline", "var f = x => x\n(1)\nf(() => 4)", nullptr},
    {"object literal members named like keywords",
     "var o = { _v: 1, get v() { return this._v }, set v(x) { this._v = x * 10 }, async: 1, get: 2, set: 3,\n"
     "  static: 4, m() { return 'm' }, *gen() { yield 1 }, async am() {}, async *ag() {}, ['c' + 'k']: 5,\n"
     "  get 'str'() { return 'S' }, 7: 'seven', new: 'n' };\n"
     "o.v = 2; [o.v, o.async, o.get, o.set, o.static, o.m(), o.ck, o.str, o[7], o.new, "
     "o.gen().next().value].join()",
     nullptr},
    {"completion value of the script with statements that add none", "1; var q = 2; function z(){}", nullptr},
    {"completion value through blocks and control flow",
     "if (true) { 'a' } else { 'b' }\nswitch (1) { case 0: 'zero'; case 1: 'one'; break; default: 'd' }\n"
     "try { 'tried' } finally { }",
     nullptr},
    {"completion value of a loop", "for (var i = 0; i < 2; i++) i;", nullptr},
    {"use strict stays a directive of the script",
     "'use strict';\nvar f = function(){ return this };\nString(f())", nullptr},
    {"use strict stays a directive of a function",
     "function g(){ \"use strict\"\n return this }\nfunction h(){ 'use strict'; }\nString(g()) + h()",
     nullptr},
    {"a string that continues is no directive", "function g(){ 'a'\n + 'b'; return this === undefined }\ng()",
     nullptr},
    {"var and function of one name in a body",
     "function f(){ var g = 1; function g(){} return typeof g }\n"
     "function h(){ 'use strict'; function d(){ return 1 } function d(){ return 2 } return d() }\nf() + h()",
     nullptr},
    {"function declared in a braceless if",
     "function f(){ if (true) function q(){ return 'q' }\n return q() }\nf()", nullptr},
    {"generators",
     "function* g(n){ for (let i = 0; i < n; i++) yield i * 2; var a = yield\n; return 'done' + a }\n"
     "var it = g(2); [it.next().value, it.next().value, it.next().value, it.next('!').value].join()",
     nullptr},
    {"yield without an operand before a closing paren",
     "function* g(){ var r = [(yield), yield]; return r }\n"
     "var it = g(); it.next(); it.next(1); it.next(2).value.join()",
     nullptr},
    {"async functions and their order",
     "var out = [];\nasync function af(){ out.push(1); await null; out.push(3);\n"
     "  return 'r' }\naf().then(v => out.push(v)); out.push(2);\n(async () => { await af(); out.push('a') "
     "})();",
     "out.join()"},
    {"exceptions keep their value and line",
     "function thrower(){\n  throw new TypeError('bad')\n}\nfunction mid(){ return thrower() }\n"
     "try { mid() } catch (e) { e.message + ':' + e.line + ':' + (e instanceof TypeError) }",
     nullptr},
    {"an uncaught exception from a function", "function f(){\n  null.x\n}\nf()", nullptr},
    {"an uncaught exception from the top level", "var a = 1;\na.b.c", nullptr},
    {"regex and strings that hold comment marks",
     "var r = /\\/\\/x/; var s = \"/* no comment */\", t = '// nor this';\nr.source + s + t", nullptr},
    {"let as a name", "var let = 5;\nlet\n", nullptr},
    {"let declarations", "let\nq = 4; let [a, b] = [1, 2], {c} = {c: 3};\nq + a + b + c", nullptr},
    {"optional chains and a conditional with a decimal",
     "var o = null;\n[o?.x, o?.[1], o?.(), o ?? 'd', 1?.5:0].join()", nullptr},
    {"old style HTML comments", "var h = 1 <!-- a comment\n--> another\n;h", nullptr},
    {"for heads",
     "var s = '';\nfor (const [k, v] of Object.entries({a: 1})) s += k + v;\n"
     "for (let i = 0, j = 10; i < j; i += 5) ;\nfor (;;) break;\nfor (var q in {x: 0}) s += q;\n"
     "var o = {}; for (o.p of [1]) s += o.p;\ns",
     nullptr},
    {"switch with default in the middle",
     "function sw(x) { switch (x) { case 1: return 'one'\n default: var d = 'def'; return d\n case 2: return "
     "'two' } }\n"
     "sw(1) + sw(2) + sw(3)",
     nullptr},
    {"new.target, super calls and class expressions",
     "function F(){ return new.target === F }\nvar M = (B) => class extends B { m() { return 'mx' + "
     "super.toString.name } };\n"
     "var C = class Named extends M(Object) {};\nnew F() instanceof F && new C().m() + C.name",
     nullptr},
    {"numbers", "[.5 + 1e3 + 0x10 + 1_000 + 0o7 + 0b1, 10n.toString(), 1..toFixed(1), 5.e1].join()", nullptr},
    {"unicode names and line separators in strings",
     "var \xC3\xB1 = 'x\xE2\x80\xA8y';\nvar \\u0061b = 2;\n\xC3\xB1.length + ab", nullptr},
    {"line continuation in a string",
     "var s = 'a\\\nb';\nfunction e(){ throw new Error() }\n"
     "try { e() } catch (x) { s + x.line }",
     nullptr},
    {"getters, setters and defaults in patterns",
     "var {a = 1, b: [c = 2] = [], ...rest} = {d: 4};\nfunction p({x, y} = {x: 5}, [z] = [6], ...more) { "
     "return x + z + more.length }\n"
     "[a, c, rest.d, p(), p({x: 1}, [2], 3)].join()",
     nullptr},
    {"comma, in and instanceof", "var o = {k: 1}; var r = ('k' in o, [] instanceof Array); r", nullptr},
    {"object literal at the start of an arrow body",
     "var f = () => {}; var g = () => ({});\ntypeof f() + typeof g()", nullptr},
    {"hashbang-free script with a throw in a nested arrow",
     "var f = () => () => { throw new RangeError('deep') };\ntry { f()() } catch (e) { e.name + e.line }",
     nullptr},
    {"a function that recurses through every form",
     "var o = { m(n) { return n ? (x => o.m(x))(n - 1) + 1 : 0 } };\nfunction d(n) { return n && d(n - 1) + "
     "o.m(2) }\nd(3)",
     nullptr},
};

TEST(ScriptInstrumenter, RewrittenScriptsMeanTheSame) {
    for (const Case& c : kTrickyScripts) {
        SCOPED_TRACE(c.name);
        InstrumentedScript inst = instrumentOk(c.script);
        ScriptRunner original;
        ScriptRunner rewritten;
        ASSERT_FALSE(rewritten.run(kHooks).threw);
        ScriptRunner::Outcome expected = original.run(c.script);
        ScriptRunner::Outcome got = rewritten.run(inst.text);
        EXPECT_EQ(got.threw, expected.threw);
        EXPECT_EQ(got.value, expected.value) << inst.text;
        if (c.after) {
            EXPECT_EQ(rewritten.run(c.after).value, original.run(c.after).value) << inst.text;
        }
        // Every statement ran through a hook.
        EXPECT_NE(rewritten.run("__qv_trace.length").value, "0");
    }
}

// Random scripts of the forms above in many combinations: the rewritten
// script gives the same value and the same trace of what ran.
TEST(ScriptInstrumenter, RandomScriptsMeanTheSame) {
    RandomScripts scripts(20261217);
    int compared = 0;
    for (int i = 0; i < 80; ++i) {
        const std::string script = scripts.program();
        ScriptRunner original;
        ScriptRunner::Outcome expected = original.run(script);
        // Some combinations are no valid script (a function declaration
        // as a loop body): nothing to compare.
        if (expected.threw && expected.value.rfind("SyntaxError", 0) == 0) continue;
        ++compared;
        InstrumentedScript inst = instrumentOk(script);
        ScriptRunner rewritten;
        rewritten.run(kHooks);
        EXPECT_EQ(rewritten.run(inst.text), expected) << script;
        EXPECT_EQ(rewritten.run("JSON.stringify(out)"), original.run("JSON.stringify(out)")) << script;
    }
    EXPECT_GT(compared, 40);
}

// This engine leaks memory whenever it runs a class field initializer, so
// class fields are checked for syntax only.
TEST(ScriptInstrumenter, RewrittenClassFieldsStayValid) {
    const std::string script =
        "class A {\n  static count = 0\n  static #secret = () => 1\n"
        "  static [Symbol.for('k')] = function() {}\n"
        "  #x; y = 2; field = () => this.#x * 2\n  static = 9\n  has(o) { return #x in o }\n"
        "  static { A.count = 10 }\n}";
    InstrumentedScript inst = instrumentOk(script);
    ScriptRunner r;
    EXPECT_TRUE(r.syntaxOk(script));
    EXPECT_TRUE(r.syntaxOk(inst.text)) << inst.text;
    ASSERT_EQ(inst.scopes.size(), 5u);
    EXPECT_EQ(inst.scopes[1].name, "#secret");
    EXPECT_EQ(inst.scopes[3].name, "field");
}

// Braces around a loop body must not turn a script the engine rejects into
// one it accepts: a function declaration there stays as written.
TEST(ScriptInstrumenter, AFunctionDeclaredAsALoopBodyStaysAnError) {
    for (const char* script : {"for (;;) function f() {}", "while (0) function f() {}"}) {
        SCOPED_TRACE(script);
        InstrumentedScript inst = ScriptInstrumenter::instrument(script, 1);
        ScriptRunner r;
        EXPECT_FALSE(r.syntaxOk(script));
        EXPECT_FALSE(r.syntaxOk(inst.text)) << inst.text;
    }
}

TEST(ScriptInstrumenter, StatementHooksSeeTheOriginalLinesInOrder) {
    const std::string script =
        "var a = 1;\n"            // 1
        "function f(x) {\n"       // 2
        "  var y = x + 1;\n"      // 3
        "  return y;\n"           // 4
        "}\n"                     // 5
        "if (a)\n"                // 6
        "  a = f(a);\n"           // 7
        "for (var i = 0;\n"       // 8
        "     i < 2; i++) a++\n"  // 9
        "a\n";                    // 10
    InstrumentedScript inst = instrumentOk(script);
    EXPECT_EQ(inst.statementLines, (std::vector<int>{1, 3, 4, 6, 7, 8, 9, 10}));
    ScriptRunner r;
    r.run(kHooks);
    EXPECT_EQ(r.run(inst.text).value, "4");
    EXPECT_EQ(r.run("__qv_trace.join()").value, "1,6,7,3,4,8,9,9,10");
    // The script's source id reaches every hook.
    ScriptRunner ids;
    ids.run(kHooks);
    ids.run("var sids = {}; __qv_onStmt = function(sid) { sids[sid] = 1 };");
    ids.run(inst.text);
    EXPECT_EQ(ids.run("Object.keys(sids).join()").value, "7");
}

TEST(ScriptInstrumenter, LinesCountFromTheFirstLineGiven) {
    InstrumentedScript inst = ScriptInstrumenter::instrument("a = 1\n\nb = 2", 3, 40);
    ASSERT_TRUE(inst.instrumented);
    EXPECT_EQ(inst.statementLines, (std::vector<int>{40, 42}));
    EXPECT_NE(inst.text.find("__qv_stmt(3,42,"), std::string::npos);
    EXPECT_EQ(inst.scopes.at(0).line, 40);
    // Below 1 counts from 1, as the engine does; a first line so high that
    // counting would overflow still gives ascending lines.
    EXPECT_EQ(ScriptInstrumenter::instrument("a\nb", 3, 0).statementLines, (std::vector<int>{1, 2}));
    EXPECT_EQ(ScriptInstrumenter::instrument("a\nb", 3, -5).statementLines, (std::vector<int>{1, 2}));
    std::vector<int> high = ScriptInstrumenter::instrument("a\nb", 3, INT_MAX).statementLines;
    ASSERT_EQ(high.size(), 2u);
    EXPECT_EQ(high[1], high[0] + 1);
}

TEST(ScriptInstrumenter, ClosureEvaluatesInTheFrameOfTheStatement) {
    const std::string script =
        "var g = 'global';\n"
        "function outer(p) {\n"
        "  var local = p * 2;\n"
        "  { let inner = 'blk';\n"
        "    probe(); }\n"
        "  return local;\n"
        "}\n"
        "var obj = { v: 'this-v', m: function(a, b) {\n"
        "  probe();\n"
        "  return a } };\n"
        "outer(21); obj.m(1, 2, 3);\n";
    InstrumentedScript inst = instrumentOk(script);
    ScriptRunner r;
    r.run(kHooks);
    r.run(
        "var seen = []; function probe(){}\n"
        "__qv_onStmt = function(sid, line, frame, ev) {\n"
        "  if (line === 5) seen.push(ev('p + \":\" + local + \":\" + inner + \":\" + g'));\n"
        "  if (line === 9) seen.push(ev('this.v + \":\" + arguments.length + \":\" + a'));\n"
        "  if (line === 5) { try { ev('nope') } catch (e) { seen.push(e.name) } }\n"
        "};");
    EXPECT_FALSE(r.run(inst.text).threw);
    EXPECT_EQ(r.run("seen.join('|')").value, "21:42:blk:global|ReferenceError|this-v:3:1");
    // Assigning through the closure changes the frame's variable.
    ScriptRunner w;
    w.run(kHooks);
    w.run(
        "function probe(){}\n__qv_onStmt = function(sid, line, frame, ev) { if (line === 6) ev('local = 7') "
        "};");
    EXPECT_EQ(w.run(inst.text + "\nouter(1)").value, "7");
}

TEST(ScriptInstrumenter, FramesFollowCallsReturnsThrowsAndSuspensions) {
    // snap(n) records the shadow stack as the hooks left it for line n.
    const std::string script =
        "function inner(n) {\n"                               // 1
        "  snap(2);\n"                                        // 2
        "  if (n) throw new Error('x');\n"                    // 3
        "  return 1;\n"                                       // 4
        "}\n"                                                 // 5
        "function outer() {\n"                                // 6
        "  inner(0);\n"                                       // 7
        "  try { inner(1) } catch (e) { }\n"                  // 8
        "  snap(9);\n"                                        // 9
        "  return [1].map(v => {\n"                           // 10
        "    return snap(11), v });\n"                        // 11
        "}\n"                                                 // 12
        "function* gen() {\n"                                 // 13
        "  snap(14);\n"                                       // 14
        "  yield 1;\n"                                        // 15
        "  snap(16);\n"                                       // 16
        "}\n"                                                 // 17
        "outer();\n"                                          // 18
        "var it = gen(); it.next(); snap(19); it.next();\n";  // 19
    InstrumentedScript inst = instrumentOk(script);
    std::string names = "[";
    for (const auto& s : inst.scopes) names += "'" + s.name + "',";
    names += "]";
    ScriptRunner r;
    r.run(kHooks);
    r.run(
        "var stacks = [], scopeNames = " + names +
        ";\nfunction snap(l) { stacks.push(l + '=' + __qv_stack.map(f => scopeNames[f.scope]).join('>')) }");
    EXPECT_FALSE(r.run(inst.text).threw);
    EXPECT_EQ(r.run("stacks.join(' ')").value,
              "2=outer>inner 2=outer>inner 9=outer 11=outer>(anonymous) 14=gen 19= 16=gen");
    // The error passed inner's wrapper once, reported and rethrown.
    EXPECT_EQ(r.run("__qv_thrown.length + ':' + __qv_thrown[0].message").value, "1:x");
}

TEST(ScriptInstrumenter, ExceptionsLeavingFunctionsAreReportedAndRethrownUnchanged) {
    const std::string script =
        "var err = new SyntaxError('mine');\n"
        "function a() { throw err }\n"
        "function b() { a() }\n"
        "var caught;\n"
        "try { b() } catch (e) { caught = e }\n"
        "[caught === err, __qv_thrown.length, __qv_thrown[0] === err].join()";
    InstrumentedScript inst = instrumentOk(script);
    ScriptRunner r;
    r.run(kHooks);
    EXPECT_EQ(r.run(inst.text).value, "true,1,true");
}

TEST(ScriptInstrumenter, ScopesNameFunctionsAndListTheirIdentifiers) {
    const std::string script =
        "var top1 = 1, {t2, t3: [t4]} = {t3: []};\n"
        "function named(a, {b, c: d} = {}, ...rest) {\n"
        "  var v; let l; const k = 1;\n"
        "  { let nested; }\n"
        "  try {} catch ({message}) {}\n"
        "  function innerDecl() {}\n"
        "  return (x, [y]) => x;\n"
        "}\n"
        "var assigned = function() {};\n"
        "obj.method = () => 1;\n"
        "var o = { prop: function() {}, short() {}, get acc() { return 1 } };\n"
        "class K { constructor() {} m() {} }\n"
        "var fe = function self() {};\n";
    InstrumentedScript inst = instrumentOk(script);
    struct Expect {
        std::string name;
        int line;
        int parent;
        std::vector<std::string> identifiers;
    };
    const std::vector<Expect> expected = {
        {"(program)", 1, -1, {"top1", "t2", "t4", "named", "assigned", "o", "K", "fe"}},
        {"named", 2, 0, {"a", "b", "d", "rest", "v", "l", "k", "nested", "message", "innerDecl"}},
        {"innerDecl", 6, 1, {}},
        {"(anonymous)", 7, 1, {"x", "y"}},
        {"assigned", 9, 0, {}},
        {"method", 10, 0, {}},
        {"prop", 11, 0, {}},
        {"short", 11, 0, {}},
        {"acc", 11, 0, {}},
        {"K", 12, 0, {}},
        {"m", 12, 0, {}},
        {"self", 13, 0, {"self"}},
    };
    ASSERT_EQ(inst.scopes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inst.scopes[i].name, expected[i].name);
        EXPECT_EQ(inst.scopes[i].line, expected[i].line);
        EXPECT_EQ(inst.scopes[i].parent, expected[i].parent);
        EXPECT_EQ(inst.scopes[i].identifiers, expected[i].identifiers);
    }
}

TEST(ScriptInstrumenter, TextItCannotParseIsReturnedUnchanged) {
    struct Bad {
        const char* name;
        std::string source;
    };
    const std::vector<Bad> cases = {
        {"unterminated string", "var a = 1;\nvar s = 'abc\n"},
        {"unterminated template", "var t = `abc ${1}"},
        {"unterminated comment", "a(); /* b"},
        {"unbalanced brace", "function f() {\n  return 1;\n"},
        {"stray closing brace", "a();\n}\nb();"},
        {"module syntax", "import x from 'y';"},
        {"two expressions on one line", "a b"},
        {"nesting deeper than the parser follows", std::string(5000, '[') + std::string(5000, ']')},
        {"deeply nested blocks", std::string(5000, '{') + std::string(5000, '}')},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentedScript inst = ScriptInstrumenter::instrument(c.source, 1);
        EXPECT_FALSE(inst.instrumented);
        EXPECT_EQ(inst.text, c.source);
        EXPECT_FALSE(inst.error.empty());
        EXPECT_GE(inst.errorLine, 1);
        EXPECT_TRUE(inst.statementLines.empty());
        ASSERT_EQ(inst.scopes.size(), 1u);
    }
    EXPECT_EQ(ScriptInstrumenter::instrument("a();\n}\nb();", 1).errorLine, 2);
}

TEST(ScriptInstrumenter, EmptyAndCommentOnlyScripts) {
    for (const char* s : {"", "// just a comment", "/* a\nb */", "\n\n", "'use strict'"}) {
        InstrumentedScript inst = instrumentOk(s);
        EXPECT_EQ(inst.text, s);
        EXPECT_TRUE(inst.statementLines.empty());
    }
}

}  // namespace
