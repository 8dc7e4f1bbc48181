// Random scripts built from the forms whose rewriting is easy to get wrong
// (line breaks where automatic semicolons apply, regular expressions,
// templates, every function form, try/finally, labels, with, generators,
// async functions), deterministic for a seed. They collect what they do in
// `out` and end with its JSON text, so two runs can be compared.
#pragma once

#include <random>
#include <string>

class RandomScripts {
public:
    explicit RandomScripts(unsigned seed) : rng_(seed) {}

    std::string program() {
        names_ = 0;
        std::string p =
            "var out = [], x = 0, o = {a: 1}; function tag(s, ...v) { return s.raw.join('|') + v.join() }\n"
            "function f0(a) { return a }\n"
            "var f1 = a => a + 1, f2 = async function (a) { await 0; out.push('late'); return a };\n";
        for (int i = 0, n = 2 + pick(6); i < n; ++i) p += statement(0) + "\n";
        return p + ";JSON.stringify(out)";
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string name() { return "v" + std::to_string(++names_); }

    std::string leaf() {
        static const char* const leaves[] = {
            "1", "x", "'s'", "o.a", "[1,2][1]", "`t${x}`", "(/a/g).source", "null", "o?.b?.c", "x ?? 3"};
        return leaves[pick(10)];
    }

    std::string expression(int d) {
        if (d > 3) return leaf();
        auto e = [&] { return expression(d + 1); };
        switch (pick(17)) {
            case 0:
                return "(" + e() + ") + (" + e() + ")";
            case 1:
                return "(x => " + e() + ")(" + e() + ")";
            case 2:
                return "(function (q) { " + statements(d + 1) + " return q })(" + e() + ")";
            case 3:
                return "`a${" + e() + "}b${`c${" + e() + "}`}`";
            case 4:
                return e() + " ? " + e() + " : " + e();
            case 5:
                return "({k: " + e() + ", get g() { return " + e() + " }, m() { " + statements(d + 1) +
                       " return 2 }}).k";
            case 6:
                return "(async () => " + e() + ")() && 1";
            case 7:
                return "[...(function* () { yield " + e() + "; yield\n" + e() + " })()].length";
            case 8:
                return "new (class { constructor() { this.z = " + e() + " } m() { return this.z } })().m()";
            case 9:
                return "/[/]x/.test('/x') ? " + e() + " : 0";
            case 10:
                return "(" + e() + ") / 2 / 1";
            case 11:
                return "f" + std::to_string(pick(3)) + "(" + e() + ")";
            case 12:
                return "((a, {b} = {b: " + e() + "}, ...c) => a + b + c.length)(1)";
            case 13:
                return "typeof " + e();
            case 14:
                return "tag`p${x}q${" + e() + "}`";
            case 15:
                return "(() => { try { return " + e() + " } finally { out.push('fin') } })()";
            default:
                switch (pick(4)) {
                    case 0:
                        return "x++";
                    case 1:
                        return "(function () { 'use strict'; return this === undefined })()";
                    case 2:
                        return "((function* () { const r = yield " + e() + "; out.push(r) })()).next().value";
                    default:
                        return "(async function () { try { await null; throw " + e() +
                               " } catch (e) { out.push('c' + e) } })() && 2";
                }
        }
    }

    std::string statement(int d) {
        auto e = [&] { return expression(d + 1); };
        if (d > 3) return "out.push(" + e() + ");";
        std::string n;
        switch (pick(17)) {
            case 0:
                return "if (" + e() + ") out.push(" + e() + ")\nelse if (x) out.push(1); else out.push(" +
                       e() + ")";
            case 1:
                return "for (let i = 0; i < 2; i++) " + statement(d + 1);
            case 2:
                return "try { " + statements(d + 1) + " throw new Error('e' + " + e() +
                       ") } catch (e) { out.push(e.message) } finally { out.push('f') }";
            case 3: {
                std::string l = "lbl" + std::to_string(d);
                return l + ": for (var j of [1, 2]) { if (j > 1) break " + l + "; " + statements(d + 1) +
                       " }";
            }
            case 4:
                return "do x++; while (x < " + std::to_string(pick(5)) + ")";
            case 5:
                return "switch (x % 3) { case 0: out.push(" + e() + "); case 1: " + statement(d + 1) +
                       "\nbreak; default: out.push('d') }";
            case 6:
                return "var " + name() + " = " + e() + "\nout.push(" + e() + ")";
            case 7:
                return "x = x\n++x";
            case 8:
                return "{ let q = " + e() + "; out.push(q) }";
            case 9:
                return "while (x < 3) x++";
            case 10:
                return "out.push((() => { " + statements(d + 1) + " return " + e() + " })())";
            case 11:
                return "with ({w: " + e() + "}) out.push(w)";
            case 12:
                return ";";
            case 13:
                n = name();
                return "function " + n + "() { return\n" + e() + " }\nout.push(" + n + "())";
            case 14:
                n = name();
                return "class " + n + " extends Object { static s() { " + statements(d + 1) +
                       " return 1 } get g() { return x } }\nout.push(new " + n + "().g + " + n + ".s())";
            case 15:
                switch (pick(5)) {
                    case 0:
                        return "for (const [k, v] of Object.entries({p: " + e() + "})) out.push(k + v)";
                    case 1:
                        return "lab" + std::to_string(d) + ": { out.push(" + e() + "); break lab" +
                               std::to_string(d) + "; }";
                    case 2:
                        return "do { x++ } while (false)\nout.push(x)";
                    case 3:
                        return "out.push(" + e() + ")\n/* c\n */ out.push(1)";
                    default:
                        return "for (var " + name() + " in {a: 1, b: 2}) if (x) continue; else out.push(1)";
                }
            default:
                return "out.push(" + e() + ")";
        }
    }

    std::string statements(int d) {
        std::string s;
        for (int i = 0, n = 1 + pick(2); i < n; ++i) s += statement(d) + "\n";
        return s;
    }

    std::mt19937 rng_;
    int names_ = 0;
};
