#include "ScriptInstrumenter.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>

#include "ScriptTokenizer.h"

namespace quorvex {
namespace platform {
namespace jsc {

namespace {

using Kind = ScriptTokenKind;

// Deeper nesting than this is left uninstrumented rather than risking the
// parser's own stack.
constexpr int kMaxDepth = 600;

struct ParseFailure {};

// A set of names that stays a short list while it is small, as most are.
class NameSet {
public:
    // True when the name was not in the set yet.
    bool insert(std::string_view name) {
        if (contains(name)) return false;
        if (!big_.empty() || small_.size() == kSmall) {
            if (big_.empty()) big_.insert(small_.begin(), small_.end());
            big_.insert(name);
        }
        small_.push_back(name);
        return true;
    }
    bool contains(std::string_view name) const {
        if (!big_.empty()) return big_.count(name) != 0;
        return std::find(small_.begin(), small_.end(), name) != small_.end();
    }

private:
    static constexpr size_t kSmall = 16;
    std::vector<std::string_view> small_;
    std::unordered_set<std::string_view> big_;
};

// Where the statements of a list belong.
struct Context {
    bool inFunction = false;  // `__qv_f` names the frame
    bool topLevel = true;     // the script's own statements: their completion value is the script's
    bool async = false;       // `await` is an operator
    bool generator = false;   // `yield` is an operator
    int scope = 0;
};

enum class ListKind { Program, FunctionBody, Block, Case, StaticBlock };

// Names that a function body declares in ways that only its top level
// accepts together; a body with such a pair keeps its statements out of
// the try block.
struct FunctionNames {
    NameSet varNames;
    NameSet topFunctions;
    bool clash = false;
};

class Parser {
public:
    Parser(std::string_view source, int sourceId, int firstLine)
        : src_(source),
          lex_(source, firstLine),
          sid_(std::to_string(sourceId)),
          firstLine_(ScriptTokenizer::clampFirstLine(firstLine, source.size())) {}

    InstrumentedScript run() {
        InstrumentedScript out;
        out_.reserve(src_.size() * 2 + 256);
        scopes_.push_back(ScriptScope{"(program)", firstLine_, -1, {}});
        scopeNames_.emplace_back();
        try {
            tok_ = lex_.next(true);
            checkToken();
            Context top;
            functions_.emplace_back();
            parseStatementList(top, ListKind::Program);
            if (tok_.kind != Kind::End) fail("unexpected '}'");
        } catch (const ParseFailure&) {
            out.text.assign(src_);
            out.scopes.push_back(ScriptScope{"(program)", firstLine_, -1, {}});
            out.error = error_;
            out.errorLine = errorLine_;
            return out;
        }
        out_.append(src_.substr(emitted_));
        out.text = std::move(out_);
        out.instrumented = true;
        for (size_t i = 0; i < hookedLines_.size(); ++i)
            if (hookedLines_[i]) out.statementLines.push_back(firstLine_ + static_cast<int>(i));
        out.scopes = std::move(scopes_);
        return out;
    }

private:
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : parser(p) {
            if (++parser.depth_ > kMaxDepth) parser.fail("nesting too deep");
        }
        ~DepthGuard() { --parser.depth_; }
        Parser& parser;
    };

    struct NameSink {
        std::vector<std::string_view> names;
    };

    enum class Unary { Operand, Complete };

    [[noreturn]] void fail(const char* why) {
        error_ = why;
        errorLine_ = tok_.line;
        throw ParseFailure{};
    }

    void checkToken() {
        if (tok_.kind == Kind::Invalid) fail("invalid token");
    }

    // Consumes the current token. regexNext says whether a `/` after it
    // starts a regular expression, which only the grammar can tell.
    void advance(bool regexNext) {
        lastEnd_ = tok_.end;
        tok_ = lex_.next(regexNext);
        checkToken();
    }

    void expect(std::string_view what, bool regexNext) {
        if (!tok_.is(what)) fail("unexpected token");
        advance(regexNext);
    }

    ScriptToken peek() const { return lex_.peek(false); }

    // Inserts the pieces, in order, as one text before the byte at pos.
    // The parser meets the places in the order of the text, so the output
    // is written as it goes.
    template <typename... Pieces>
    void insert(size_t pos, const Pieces&... pieces) {
        if (pos < emitted_) fail("insertion out of order");
        out_.append(src_.substr(emitted_, pos - emitted_));
        emitted_ = pos;
        (append(pieces), ...);
    }
    void append(std::string_view piece) { out_.append(piece); }
    void append(int number) {
        char digits[16];
        int n = std::snprintf(digits, sizeof digits, "%d", number);
        out_.append(digits, static_cast<size_t>(n));
    }

    // ---- hooks ----

    void insertHook(size_t pos, const Context& c, int line, std::string_view before = {}) {
        size_t index = static_cast<size_t>(line - firstLine_);
        if (index >= hookedLines_.size()) hookedLines_.resize(index + 1, false);
        hookedLines_[index] = true;
        if (c.topLevel) {
            insert(pos, before, "{let __qv_v=__qv_stmt(", sid_, ",", line, ",null,(__qv_e)=>eval(__qv_e))}");
        } else {
            insert(pos, before, "__qv_stmt(", sid_, ",", line, c.inFunction ? ",__qv_f" : ",null",
                   ",(__qv_e)=>eval(__qv_e));");
        }
    }

    static constexpr std::string_view kEnter = "const __qv_f=__qv_enter(";
    static constexpr std::string_view kTry = "try{";
    static constexpr std::string_view kCatch =
        "}catch(__qv_x){__qv_exc(__qv_f,__qv_x);throw __qv_x}finally{__qv_leave(__qv_f)}";

    int newScope(std::string_view name, int line, int parent) {
        scopes_.push_back(ScriptScope{name.empty() ? "(anonymous)" : std::string(name), line, parent, {}});
        scopeNames_.emplace_back();
        return static_cast<int>(scopes_.size()) - 1;
    }

    void declare(int scope, std::string_view name) {
        if (scopeNames_[scope].insert(name)) scopes_[scope].identifiers.emplace_back(name);
    }

    // ---- statements ----

    bool startsFunctionDeclaration() const {
        if (tok_.is("function")) return true;
        if (!tok_.is("async")) return false;
        ScriptToken next = peek();
        return next.is("function") && !next.newlineBefore;
    }

    // A string literal that makes up a whole statement at the start of a
    // body: a directive such as "use strict", which must stay first.
    bool atDirective() const {
        if (tok_.kind != Kind::String) return false;
        ScriptToken next = peek();
        if (next.is(";") || next.is("}") || next.kind == Kind::End) return true;
        if (!next.newlineBefore) return false;
        if (next.kind == Kind::Template || next.kind == Kind::TemplateHead) return false;
        if (next.is("in") || next.is("instanceof")) return false;
        if (next.kind != Kind::Punctuator) return true;
        return next.is("{") || next.is("++") || next.is("--") || next.is("!") || next.is("~");
    }

    void parseStatementList(const Context& c, ListKind kind) {
        bool directives = kind == ListKind::Program || kind == ListKind::FunctionBody;
        bool prologue = kind == ListKind::FunctionBody;
        auto atEnd = [&] {
            return tok_.kind == Kind::End || tok_.is("}") ||
                   (kind == ListKind::Case && (tok_.is("case") || tok_.is("default")));
        };
        while (!atEnd()) {
            if (directives && atDirective()) {
                advance(false);
                if (tok_.is(";")) advance(true);
                continue;
            }
            directives = false;
            if (prologue) {
                openBody(c);
                prologue = false;
            }
            if (!startsFunctionDeclaration()) insertHook(tok_.start, c, tok_.line);
            parseStatement(c, true, kind == ListKind::FunctionBody);
        }
        if (prologue) openBody(c);
    }

    // The start of a function's own statements: the frame and the try.
    void openBody(const Context& c) {
        insert(tok_.start, ";", kEnter, sid_, ",", c.scope, ");", kTry);
        bodyOpen_ = out_.size() - kTry.size();
    }

    void parseBlock(const Context& c) {
        expect("{", true);
        parseStatementList(c, ListKind::Block);
        expect("}", true);
    }

    // The body of if/else/for/while/do/with: braced when it is not, so that
    // its hook belongs to it.
    void parseSubStatement(const Context& c) {
        if (tok_.is("{")) return parseBlock(c);
        if (tok_.is(";")) return advance(true);
        // A function declaration there has no hook, so it stays as written
        // (valid after an if in sloppy code, invalid elsewhere).
        if (startsFunctionDeclaration()) return parseStatement(c, false, false);
        insertHook(tok_.start, c, tok_.line, "{");
        parseStatement(c, false, false);
        insert(lastEnd_, "}");
    }

    void semicolon() {
        if (tok_.is(";")) return advance(true);
        if (tok_.is("}") || tok_.kind == Kind::End || tok_.newlineBefore) return;
        fail("missing ';'");
    }

    void parseHead(const Context& c) {
        expect("(", true);
        parseExpression(c);
        expect(")", true);
    }

    bool isDeclarationLet() const {
        if (!tok_.is("let")) return false;
        ScriptToken next = peek();
        return next.is("[") || next.is("{") ||
               (next.kind == Kind::Identifier && !next.is("in") && !next.is("instanceof"));
    }

    void parseStatement(const Context& c, bool declarationAllowed, bool bodyTop) {
        DepthGuard guard(*this);
        if (tok_.is("{")) return parseBlock(c);
        if (tok_.is(";")) return advance(true);
        if (tok_.kind != Kind::Identifier || tok_.escaped) {
            parseExpression(c);
            return semicolon();
        }
        const std::string_view word = tok_.text;
        if (word == "var" || word == "const" || (declarationAllowed && isDeclarationLet())) {
            parseDeclaration(c, word == "var");
            return semicolon();
        }
        if (word == "function" || startsFunctionDeclaration()) {
            bool async = word == "async";
            int line = tok_.line;
            if (async) advance(false);
            std::string_view name = parseFunction(c, true, async, line, {});
            if (bodyTop && !name.empty() && !functions_.back().topFunctions.insert(name))
                functions_.back().clash = true;
            return;
        }
        if (word == "class") return parseClass(c, true, {});
        if (word == "if") {
            advance(false);
            parseHead(c);
            parseSubStatement(c);
            while (tok_.is("else")) {
                advance(true);
                if (!tok_.is("if")) return parseSubStatement(c);
                // An else-if chain stays flat.
                advance(false);
                parseHead(c);
                parseSubStatement(c);
            }
            return;
        }
        if (word == "for") return parseFor(c);
        if (word == "while" || word == "with") {
            advance(false);
            parseHead(c);
            return parseSubStatement(c);
        }
        if (word == "do") {
            advance(true);
            parseSubStatement(c);
            if (!tok_.is("while")) fail("missing while");
            advance(false);
            parseHead(c);
            if (tok_.is(";")) advance(true);
            return;
        }
        if (word == "return" || word == "throw") {
            advance(true);
            if (!(tok_.is(";") || tok_.is("}") || tok_.kind == Kind::End || tok_.newlineBefore))
                parseExpression(c);
            return semicolon();
        }
        if (word == "break" || word == "continue") {
            advance(true);
            if (tok_.kind == Kind::Identifier && !tok_.newlineBefore) advance(true);
            return semicolon();
        }
        if (word == "switch") return parseSwitch(c);
        if (word == "try") return parseTry(c);
        if (word == "debugger") {
            advance(true);
            return semicolon();
        }
        if (word == "import" || word == "export") {
            ScriptToken next = peek();
            if (word == "export" || !(next.is("(") || next.is("."))) fail("module syntax");
        }
        if (peek().is(":")) {  // a label: its statement follows without a hook of its own
            advance(false);
            advance(true);
            return parseStatement(c, declarationAllowed, false);
        }
        parseExpression(c);
        semicolon();
    }

    void parseFor(const Context& c) {
        advance(false);
        if (tok_.is("await")) advance(false);
        expect("(", true);
        if (tok_.is("var") || tok_.is("const") || isDeclarationLet()) {
            parseDeclaration(c, tok_.is("var"));
        } else if (!tok_.is(";")) {
            parseExpression(c);
        }
        if (tok_.is("of")) {
            advance(true);
            parseAssignment(c, nullptr, {});
        } else if (tok_.is("in")) {
            advance(true);
            parseExpression(c);
        } else if (!tok_.is(")")) {  // `for (x in o)` without a declaration ends here already
            expect(";", true);
            if (!tok_.is(";")) parseExpression(c);
            expect(";", true);
            if (!tok_.is(")")) parseExpression(c);
        }
        expect(")", true);
        parseSubStatement(c);
    }

    void parseSwitch(const Context& c) {
        advance(false);
        parseHead(c);
        expect("{", true);
        while (!tok_.is("}")) {
            if (tok_.is("case")) {
                advance(true);
                parseExpression(c);
            } else if (tok_.is("default")) {
                advance(false);
            } else {
                fail("expected case");
            }
            expect(":", true);
            parseStatementList(c, ListKind::Case);
        }
        advance(true);
    }

    void parseTry(const Context& c) {
        advance(false);
        parseBlock(c);
        if (tok_.is("catch")) {
            advance(false);
            if (tok_.is("(")) {
                advance(false);
                parseBindingElement(c, false);
                expect(")", false);
            }
            parseBlock(c);
        }
        if (tok_.is("finally")) {
            advance(false);
            parseBlock(c);
        }
    }

    // var/let/const and their bindings; the caller ends the statement.
    void parseDeclaration(const Context& c, bool isVar) {
        advance(false);
        for (;;) {
            parseBindingElement(c, isVar);
            if (!tok_.is(",")) return;
            advance(false);
        }
    }

    void parseBindingElement(const Context& c, bool isVar) {
        std::string_view name = tok_.kind == Kind::Identifier ? tok_.text : std::string_view();
        parseBindingTarget(c, isVar);
        if (tok_.is("=")) {
            advance(true);
            parseAssignment(c, nullptr, name);
        }
    }

    void parseBindingTarget(const Context& c, bool isVar) {
        DepthGuard guard(*this);
        if (tok_.kind == Kind::Identifier) {
            declare(c.scope, tok_.text);
            if (isVar) noteVar(tok_.text);
            return advance(false);
        }
        if (tok_.is("[")) {
            advance(true);
            while (!tok_.is("]")) {
                if (tok_.is(",")) {
                    advance(true);
                    continue;
                }
                if (tok_.is("...")) advance(false);
                parseBindingElement(c, isVar);
                if (!tok_.is(",")) break;
                advance(true);
            }
            return expect("]", false);
        }
        if (tok_.is("{")) {
            advance(false);
            while (!tok_.is("}")) {
                if (tok_.is("...")) {
                    advance(false);
                    parseBindingTarget(c, isVar);
                } else if (tok_.kind == Kind::Identifier && !peek().is(":")) {
                    parseBindingElement(c, isVar);  // shorthand, maybe with a default
                } else {
                    parsePropertyKey(c);
                    expect(":", true);
                    parseBindingElement(c, isVar);
                }
                if (!tok_.is(",")) break;
                advance(false);
            }
            return expect("}", false);
        }
        fail("expected a binding");
    }

    void noteVar(std::string_view name) {
        auto& f = functions_.back();
        f.varNames.insert(name);
        if (f.topFunctions.contains(name)) f.clash = true;
    }

    // ---- functions and classes ----

    // At `function`; returns the function's name.
    std::string_view parseFunction(const Context& c, bool declaration, bool async, int line,
                                   std::string_view hint) {
        advance(false);
        bool generator = false;
        if (tok_.is("*")) {
            generator = true;
            advance(false);
        }
        std::string_view name;
        if (tok_.kind == Kind::Identifier) {
            name = tok_.text;
            advance(false);
        }
        if (declaration && !name.empty()) {
            declare(c.scope, name);
            if (functions_.back().varNames.contains(name)) functions_.back().clash = true;
        }
        parseFunctionRest(c, name.empty() ? hint : name, line, async, generator, declaration,
                          declaration ? std::string_view() : name);
        return name;
    }

    // Parameters and body; the parameters' defaults still run in the
    // enclosing frame.
    void parseFunctionRest(const Context& c, std::string_view name, int line, bool async, bool generator,
                           bool regexAfter, std::string_view selfName) {
        int scope = newScope(name, line, c.scope);
        if (!selfName.empty()) declare(scope, selfName);
        Context params = c;
        params.topLevel = false;
        params.async = async;
        params.generator = generator;
        params.scope = scope;
        expect("(", false);
        while (!tok_.is(")")) {
            if (tok_.is("...")) advance(false);
            parseBindingElement(params, false);
            if (!tok_.is(",")) break;
            advance(false);
        }
        expect(")", false);
        Context body{true, false, async, generator, scope};
        parseFunctionBody(body, regexAfter);
    }

    void parseFunctionBody(const Context& body, bool regexAfter) {
        if (!tok_.is("{")) fail("expected a function body");
        DepthGuard guard(*this);
        advance(true);
        functions_.emplace_back();
        size_t outerOpen = bodyOpen_;
        parseStatementList(body, ListKind::FunctionBody);
        if (!tok_.is("}")) fail("unterminated function body");
        if (functions_.back().clash) {
            // Keep the statements at the body's top level: the try that
            // opened them becomes blanks.
            out_.replace(bodyOpen_, kTry.size(), kTry.size(), ' ');
        } else {
            insert(tok_.start, kCatch);
        }
        bodyOpen_ = outerOpen;
        functions_.pop_back();
        advance(regexAfter);
    }

    // At `=>`: an arrow's body, a block or one expression that becomes
    // {... return EXPR}.
    void parseArrow(const Context& c, bool async, const std::vector<std::string_view>& params, int line,
                    std::string_view hint) {
        DepthGuard guard(*this);
        int scope = newScope(hint, line, c.scope);
        for (auto p : params) declare(scope, p);
        Context body{true, false, async, false, scope};
        advance(true);
        if (tok_.is("{")) return parseFunctionBody(body, true);
        functions_.emplace_back();
        insert(tok_.start, "{", kEnter, sid_, ",", scope, ");", kTry, "return ");
        parseAssignment(body, nullptr, {});
        insert(lastEnd_, kCatch, "}");
        functions_.pop_back();
    }

    // At `class`.
    void parseClass(const Context& c, bool declaration, std::string_view hint) {
        DepthGuard guard(*this);
        advance(false);
        std::string_view name;
        if (tok_.kind == Kind::Identifier && !tok_.is("extends")) {
            name = tok_.text;
            if (declaration) declare(c.scope, name);
            advance(false);
        }
        if (name.empty()) name = hint;
        Context inner = c;
        inner.topLevel = false;
        inner.async = inner.generator = false;
        if (tok_.is("extends")) {
            advance(true);
            parseUnary(inner, nullptr, {});
        }
        expect("{", false);
        while (!tok_.is("}")) {
            if (tok_.is(";")) {
                advance(false);
                continue;
            }
            parseMember(inner, true, name, nullptr);
        }
        advance(declaration);
    }

    static bool startsPropertyName(const ScriptToken& t) {
        return t.kind == Kind::Identifier || t.kind == Kind::String || t.kind == Kind::Number ||
               t.kind == Kind::PrivateName || t.is("[");
    }

    std::string_view parsePropertyKey(const Context& c) {
        if (tok_.is("[")) {
            advance(true);
            parseAssignment(c, nullptr, {});
            expect("]", false);
            return "(computed)";
        }
        if (!startsPropertyName(tok_)) fail("expected a property name");
        std::string_view key = tok_.text;
        if (tok_.kind == Kind::String && key.size() >= 2) key = key.substr(1, key.size() - 2);
        advance(false);
        return key;
    }

    // A class element or an object literal property.
    void parseMember(const Context& c, bool inClass, std::string_view className, NameSink* names) {
        DepthGuard guard(*this);
        int line = tok_.line;
        if (inClass && tok_.is("static")) {
            ScriptToken next = peek();
            if (next.is("{")) {
                advance(false);
                advance(true);
                // A static block: statements of their own, run while the
                // class is defined, in the frame that defines it.
                functions_.emplace_back();
                parseStatementList(c, ListKind::StaticBlock);
                functions_.pop_back();
                return expect("}", false);
            }
            if (!(next.is("(") || next.is("=") || next.is(";") || next.is("}"))) advance(false);
        }
        bool async = false;
        bool generator = false;
        bool accessor = false;
        if (tok_.is("async")) {
            ScriptToken next = peek();
            if (!next.newlineBefore && (startsPropertyName(next) || next.is("*"))) {
                async = true;
                advance(false);
            }
        }
        if (tok_.is("*")) {
            generator = true;
            advance(false);
        }
        if (!async && !generator && (tok_.is("get") || tok_.is("set")) && startsPropertyName(peek())) {
            accessor = true;
            advance(false);
        }
        bool plainName = tok_.kind == Kind::Identifier;
        std::string_view key = parsePropertyKey(c);
        if (tok_.is("(")) {
            std::string_view name = inClass && key == "constructor" && !className.empty() ? className : key;
            return parseFunctionRest(c, name, line, async, generator, false, {});
        }
        if (async || generator || accessor) fail("expected a method");
        if (inClass) {
            if (tok_.is("=")) {
                advance(true);
                parseAssignment(c, nullptr, key);
            }
            if (tok_.is(";")) return advance(false);
            if (tok_.is("}") || tok_.newlineBefore) return;
            fail("missing ';' after a field");
        }
        if (tok_.is(":")) {
            advance(true);
            return parseAssignment(c, names, key);
        }
        if (!plainName) fail("expected ':'");
        if (names) names->names.push_back(key);
        if (tok_.is("=")) {  // a default in a pattern written as an object literal
            advance(true);
            parseAssignment(c, nullptr, key);
        }
    }

    // ---- expressions ----

    void parseExpression(const Context& c) {
        parseAssignment(c, nullptr, {});
        while (tok_.is(",")) {
            advance(true);
            parseAssignment(c, nullptr, {});
        }
    }

    static bool isBinaryOperator(const ScriptToken& t) {
        if (t.kind == Kind::Identifier) return t.is("in") || t.is("instanceof");
        if (t.kind != Kind::Punctuator) return false;
        const std::string_view op = t.text;
        switch (op[0]) {
            case '+':
            case '-':
                return !(op.size() == 2 && op[1] == op[0]);  // not ++ or --
            case '*':
            case '/':
            case '%':
            case '<':
            case '>':
            case '&':
            case '|':
            case '^':
                return true;
            case '=':
                return op != "=>";
            case '!':
                return op.size() > 1;  // != and !==, not !
            case '?':
                return op.size() > 1 && op[1] == '?';  // ?? and ??=, not ? or ?.
            default:
                return false;
        }
    }

    static bool isAssignmentOperator(const ScriptToken& t) {
        return t.kind == Kind::Punctuator && t.text.size() >= 1 && t.text.back() == '=' && t.text != "==" &&
               t.text != "===" && t.text != "!=" && t.text != "!==" && t.text != "<=" && t.text != ">=";
    }

    // One assignment expression. `names` gathers the identifiers that would
    // be parameters if this turns out to be an arrow's parameter list.
    void parseAssignment(const Context& c, NameSink* names, std::string_view hint) {
        DepthGuard guard(*this);
        for (;;) {
            if (parseUnary(c, names, hint) == Unary::Complete) return;
            names = nullptr;
            if (isBinaryOperator(tok_)) {
                hint = isAssignmentOperator(tok_) ? lastName_ : std::string_view();
                advance(true);
                continue;
            }
            if (tok_.is("?")) {
                advance(true);
                parseAssignment(c, nullptr, {});
                expect(":", true);
                hint = {};
                continue;
            }
            return;
        }
    }

    static bool startsExpression(const ScriptToken& t) {
        switch (t.kind) {
            case Kind::Identifier:
                return !t.is("in") && !t.is("instanceof") && !t.is("of");
            case Kind::Number:
            case Kind::String:
            case Kind::Template:
            case Kind::TemplateHead:
            case Kind::Regex:
            case Kind::PrivateName:
                return true;
            case Kind::Punctuator:
                return t.is("(") || t.is("[") || t.is("{") || t.is("!") || t.is("~") || t.is("+") ||
                       t.is("-") || t.is("++") || t.is("--");
            default:
                return false;
        }
    }

    // Prefix operators, one operand, and what follows it: members, calls,
    // tagged templates, postfix operators.
    Unary parseUnary(const Context& c, NameSink* names, std::string_view hint) {
        lastName_ = {};
        for (;;) {
            if (tok_.is("!") || tok_.is("~") || tok_.is("+") || tok_.is("-") || tok_.is("++") ||
                tok_.is("--") || tok_.is("typeof") || tok_.is("void") || tok_.is("delete") ||
                (c.async && tok_.is("await"))) {
                advance(true);
            } else if (c.generator && tok_.is("yield")) {
                advance(true);
                if (tok_.is("*")) {
                    advance(true);
                } else if (tok_.newlineBefore || !startsExpression(tok_)) {
                    return Unary::Complete;
                }
            } else if (tok_.is("new")) {
                advance(true);
                if (tok_.is(".")) {  // new.target
                    advance(false);
                    advance(false);
                    return parsePostfix(c);
                }
            } else {
                break;
            }
            names = nullptr;
            hint = {};
        }
        const ScriptToken t = tok_;
        switch (t.kind) {
            case Kind::Number:
            case Kind::String:
            case Kind::Regex:
            case Kind::Template:
            case Kind::PrivateName:
                advance(false);
                break;
            case Kind::TemplateHead:
                parseTemplate(c);
                break;
            case Kind::Punctuator:
                if (t.is("(")) {
                    NameSink params;
                    parseParenthesized(c, &params);
                    if (tok_.is("=>") && !tok_.newlineBefore) {
                        parseArrow(c, false, params.names, t.line, hint);
                        return Unary::Complete;
                    }
                } else if (t.is("[")) {
                    parseArray(c, names);
                } else if (t.is("{")) {
                    parseObject(c, names);
                } else {
                    fail("expected an expression");
                }
                break;
            case Kind::Identifier: {
                if (!t.escaped && t.text == "function") {
                    parseFunction(c, false, false, t.line, hint);
                    break;
                }
                if (!t.escaped && t.text == "class") {
                    parseClass(c, false, hint);
                    break;
                }
                ScriptToken next = peek();
                if (!t.escaped && t.text == "async" && !next.newlineBefore) {
                    if (next.is("function")) {
                        advance(false);
                        parseFunction(c, false, true, t.line, hint);
                        break;
                    }
                    if (next.kind == Kind::Identifier) {
                        ScriptToken after = lex_.peekAfter(next, false);
                        if (after.is("=>") && !after.newlineBefore) {
                            advance(false);
                            std::vector<std::string_view> params{tok_.text};
                            advance(false);
                            parseArrow(c, true, params, t.line, hint);
                            return Unary::Complete;
                        }
                    }
                    if (next.is("(")) {
                        advance(false);
                        NameSink params;
                        parseParenthesized(c, &params);
                        if (tok_.is("=>") && !tok_.newlineBefore) {
                            parseArrow(c, true, params.names, t.line, hint);
                            return Unary::Complete;
                        }
                        return parsePostfix(c);  // a call of something named async
                    }
                }
                if (next.is("=>") && !next.newlineBefore) {
                    advance(false);
                    parseArrow(c, false, {t.text}, t.line, hint);
                    return Unary::Complete;
                }
                advance(false);
                if (names && (tok_.is(",") || tok_.is(")") || tok_.is("]") || tok_.is("}") || tok_.is("=")))
                    names->names.push_back(t.text);
                lastName_ = t.text;
                break;
            }
            default:
                fail("expected an expression");
        }
        return parsePostfix(c);
    }

    Unary parsePostfix(const Context& c) {
        for (;;) {
            if (tok_.is(".") || tok_.is("?.")) {
                bool optional = tok_.is("?.");
                advance(false);
                if (optional && (tok_.is("(") || tok_.is("["))) continue;
                if (tok_.kind != Kind::Identifier && tok_.kind != Kind::PrivateName) fail("expected a name");
                lastName_ = tok_.text;
                advance(false);
                continue;
            }
            if (tok_.is("(")) {
                parseParenthesized(c, nullptr);
            } else if (tok_.is("[")) {
                advance(true);
                parseExpression(c);
                expect("]", false);
            } else if (tok_.kind == Kind::Template || tok_.kind == Kind::TemplateHead) {
                parseTemplate(c);
            } else if ((tok_.is("++") || tok_.is("--")) && !tok_.newlineBefore) {
                advance(false);
            } else {
                return Unary::Operand;
            }
            lastName_ = {};
        }
    }

    // A call's arguments, a parenthesized expression, or an arrow's
    // parameters (whose names go to `params`).
    void parseParenthesized(const Context& c, NameSink* params) {
        DepthGuard guard(*this);
        advance(true);
        while (!tok_.is(")")) {
            if (tok_.is("...")) advance(true);
            parseAssignment(c, params, {});
            if (!tok_.is(",")) break;
            advance(true);
        }
        expect(")", false);
    }

    void parseArray(const Context& c, NameSink* names) {
        DepthGuard guard(*this);
        advance(true);
        while (!tok_.is("]")) {
            if (tok_.is(",")) {
                advance(true);
                continue;
            }
            if (tok_.is("...")) advance(true);
            parseAssignment(c, names, {});
            if (!tok_.is(",")) break;
            advance(true);
        }
        expect("]", false);
    }

    void parseObject(const Context& c, NameSink* names) {
        DepthGuard guard(*this);
        advance(false);
        while (!tok_.is("}")) {
            if (tok_.is("...")) {
                advance(true);
                parseAssignment(c, names, {});
            } else {
                parseMember(c, false, {}, names);
            }
            if (!tok_.is(",")) break;
            advance(false);
        }
        expect("}", false);
    }

    void parseTemplate(const Context& c) {
        DepthGuard guard(*this);
        if (tok_.kind == Kind::Template) return advance(false);
        advance(true);
        for (;;) {
            parseExpression(c);
            if (tok_.kind == Kind::TemplateMiddle) {
                advance(true);
                continue;
            }
            if (tok_.kind != Kind::TemplateTail) fail("unterminated template");
            return advance(false);
        }
    }

    std::string_view src_;
    ScriptTokenizer lex_;
    std::string sid_;
    int firstLine_;
    ScriptToken tok_;
    size_t lastEnd_ = 0;
    int depth_ = 0;
    std::string_view lastName_;
    size_t bodyOpen_ = 0;
    std::string out_;
    size_t emitted_ = 0;  // source bytes copied to out_
    std::vector<bool> hookedLines_;
    std::vector<ScriptScope> scopes_;
    std::vector<NameSet> scopeNames_;
    std::vector<FunctionNames> functions_;
    std::string error_;
    int errorLine_ = 0;
};

}  // namespace

InstrumentedScript ScriptInstrumenter::instrument(std::string_view source, int sourceId, int firstLine) {
    return Parser(source, sourceId, firstLine).run();
}

}  // namespace jsc
}  // namespace platform
}  // namespace quorvex
