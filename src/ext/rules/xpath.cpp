/*
 * Compiles XPath expressions with libxml2 and turns what they select in a page into plain strings.
 * Compiling up front serves to report a bad expression early; what is kept is the text, and each
 * evaluation compiles it again in a context of its own. That context carries an error sink, so a
 * failure comes back as an error value instead of printed output. An evaluation is bounded by an
 * operation limit and, for node sets, by a number of values and an optional byte budget.
 */
#include "ext/rules/xpath.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <mutex>

#include "base/format.h"
#include "base/utf8.h"
#include "ext/rules/failed.h"
#include "ext/rules/json_doc.h"

namespace wendloft::rules {

// The expression's text, checked by compiling it. libxml2 caches the functions an
// expression calls inside the compiled form as it evaluates it, so runs that share a field
// each evaluate a compiled form of their own.
struct xpathExpr {
  std::string text;
};

namespace {

// libxml2's XPath errors by number (it hands a context's handler the code and the offset
// only).
constexpr const char* kXPathErrors[] = {
    "Ok", "Number encoding", "Unfinished literal", "Start of literal",
    "Expected $ for variable reference", "Undefined variable", "Invalid predicate",
    "Invalid expression", "Missing closing curly brace", "Unregistered function",
    "Invalid operand", "Invalid type", "Invalid number of arguments", "Invalid context size",
    "Invalid context position", "Memory allocation error", "Syntax error", "Resource error",
    "Sub resource error", "Undefined namespace prefix", "Encoding error", "Char out of XML range",
    "Invalid or incomplete context", "Stack usage error", "Forbidden variable",
    "Operation limit exceeded", "Recursion limit exceeded"};

// The first error libxml2 reports for one context, instead of printing it.
struct errorSink {
  std::string message;
  // Negative while nothing has been reported.
  int code = -1;  // XPATH_*

  // The first report is kept and later ones are dropped, so the message names the original cause.
  static void onError(void* user, xmlErrorPtr err) {
    auto* self = static_cast<errorSink*>(user);
    if (self->code >= 0 || !err) return;
    // The global error numbers are shifted to the XPATH_* numbers that index the table:
    // XML_XPATH_EXPRESSION_OK + 2 becomes 2, "Unfinished literal". A number outside the table
    // falls back to libxml2's own message.
    self->code = err->code - XML_XPATH_EXPRESSION_OK + XPATH_EXPRESSION_OK;
    if (self->code >= 0 && static_cast<size_t>(self->code) < std::size(kXPathErrors)) {
      self->message = base::Sprintf("%s at byte %d", kXPathErrors[self->code], err->int1);
    } else {
      self->message = err->message ? std::string(base::TrimSpace(err->message)) : "error";
    }
  }
};

// A real function is needed here, because passing null to xmlSetGenericErrorFunc brings back the
// handler that prints.
void ignore(void*, const char*, ...) {}

// libxml2 also prints a few evaluation notes through its generic handler; this thread's
// handler is silenced while an expression runs.
class silenced {
 public:
  silenced() : saved_(xmlGenericError), savedCtx_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, ignore);
  }
  ~silenced() { xmlSetGenericErrorFunc(savedCtx_, saved_); }

 private:
  xmlGenericErrorFunc saved_;
  void* savedCtx_;
};

// Not copyable, because libxml2 holds a pointer to this object's sink.
struct context {
  xmlXPathContextPtr c;
  errorSink sink;

  explicit context(xmlDocPtr doc) : c(xmlXPathNewContext(doc)) {
    // c stays null when out of memory; callers check it before use, and freeing null does nothing.
    if (!c) return;
    c->error = errorSink::onError;
    c->userData = &sink;
  }
  ~context() { xmlXPathFreeContext(c); }
  context(const context&) = delete;
  context& operator=(const context&) = delete;
};

// libxml2's globals have to be set up before threads share it; call_once makes the other callers
// wait for the first.
void init() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

using compiled = std::unique_ptr<xmlXPathCompExpr, void (*)(xmlXPathCompExprPtr)>;

// Null on failure, with the reason in ctx.sink. Compiling through the context is what sends the
// error there.
compiled compile(context& ctx, const std::string& text) {
  silenced quiet;
  return compiled(xmlXPathCtxtCompile(ctx.c, reinterpret_cast<const xmlChar*>(text.c_str())),
                  xmlXPathFreeCompExpr);
}

}  // namespace

base::Result<std::shared_ptr<const xpathExpr>> compileXPath(std::string_view text) {
  init();
  // libxml2 stops reading at the first NUL, so the rest of the expression would be dropped without
  // an error.
  if (text.find('\0') != std::string_view::npos) return base::Fail(base::New("a NUL byte in the expression"));
  // Compiling needs no document; functions and prefixes are looked up when the expression is
  // evaluated.
  context ctx(nullptr);
  if (!ctx.c) return base::Fail(base::New("out of memory"));
  auto e = std::make_shared<xpathExpr>(xpathExpr{std::string(text)});
  if (!compile(ctx, e->text)) {
    return base::Fail(base::New(ctx.sink.message.empty() ? "Invalid expression" : ctx.sink.message));
  }
  return std::shared_ptr<const xpathExpr>(std::move(e));
}

base::Result<std::vector<std::string>> xpathValues(const base::Context& ctx, const xpathExpr& e,
                                                   const htmlTree& tree, std::string_view attr,
                                                   size_t most, bool keepEmpty,
                                                   unsigned long opLimit, std::int64_t* budget) {
  init();
  if (ctx.Err()) return base::Fail(ctx.Cause());
  context c(tree.doc());
  if (!c.c) return base::Fail(base::New("out of memory"));
  // Relative paths start from this node.
  c.c->node = tree.root();
  c.c->opLimit = opLimit;
  compiled comp = compile(c, e.text);
  if (!comp) return base::Fail(base::New(c.sink.message));
  xmlXPathObjectPtr res;
  {
    silenced quiet;
    res = xmlXPathCompiledEval(comp.get(), c.c);
  }
  if (!res) {
    // Running out of operations is reported as a limit, apart from faults in the expression
    // itself.
    if (c.sink.code == XPATH_OP_LIMIT_EXCEEDED) return base::Fail(limit("time"));
    return base::Fail(base::New(c.sink.message.empty() ? "the evaluation failed" : c.sink.message));
  }
  std::vector<std::string> out;
  switch (res->type) {
    case XPATH_NODESET:
      // nodesetval may be null for an empty set, and the loop ends as soon as `most` values are
      // collected.
      for (int k = 0; res->nodesetval && k < res->nodesetval->nodeNr && out.size() < most; k++) {
        xmlNodePtr n = res->nodesetval->nodeTab[k];
        std::string v;
        // For a namespace libxml2 stores an xmlNs in the node table. It shares little more than
        // the type field with xmlNode, so it is cast back before anything else is read.
        if (n->type == XML_NAMESPACE_DECL) {
          auto* ns = reinterpret_cast<xmlNsPtr>(n);
          out.emplace_back(ns->href ? base::TrimSpace(reinterpret_cast<const char*>(ns->href)) : "");
        } else if (n->type == XML_ATTRIBUTE_NODE) {
          // The content is a fresh copy that has to be released with xmlFree.
          xmlChar* content = xmlNodeGetContent(n);
          out.emplace_back(content ? base::TrimSpace(reinterpret_cast<const char*>(content)) : "");
          xmlFree(content);
        } else if (nodeValue(n, attr, v)) {
          out.push_back(std::move(v));
        } else if (keepEmpty) {
          out.emplace_back();
        }
        if (!out.empty() && !takeBytes(budget, out.back().size())) {
          // res is a bare pointer, so an early return has to free it.
          xmlXPathFreeObject(res);
          return base::Fail(limit("size"));
        }
      }
      break;
    case XPATH_BOOLEAN: out.emplace_back(res->boolval ? "true" : "false"); break;
    case XPATH_NUMBER: out.push_back(plainNumber(res->floatval)); break;
    case XPATH_STRING:
      out.push_back(collapseSpace(res->stringval ? reinterpret_cast<const char*>(res->stringval) : ""));
      break;
    default: break;
  }
  xmlXPathFreeObject(res);
  // The boolean, number and string cases add their one text without looking at `most`, so a limit
  // of 0 is applied here.
  if (most == 0) out.clear();
  return out;
}

}  // namespace wendloft::rules
