/*
 * Checks how extension sources become page scripts: an argument-less native function declaration
 * is rewritten in place into an ordinary function that hands its name and arguments to a relay,
 * and the surrounding text stays as it was. The last test covers the whole list, where a bootstrap
 * script defining that relay precedes the extensions' own scripts.
 */
#include "cef/PageScript.h"

#include <gtest/gtest.h>

namespace cef {
namespace {

TEST(PageScriptTest, NativeDeclarationsBecomeRelaysThatKeepTheirScope) {
  const std::string source =
      "var __quellora__ = __quellora__ || {};(function() {   __quellora__.log = function(msg) {      native function "
      "log();      log(msg);   };   __quellora__.post = function(msg, val) {      native function post();      "
      "post(msg, val);   };})();";
  std::string translated = translateNativeDeclarations(source, "quellora", "R");
  EXPECT_EQ(translated.find("native function"), std::string::npos);
  EXPECT_NE(translated.find("__quellora__.log = function(msg) {      function log() { return R(\"quellora\", "
                            "\"log\", arguments); }      log(msg);"),
            std::string::npos);
  EXPECT_NE(translated.find("function post() { return R(\"quellora\", \"post\", arguments); }      post(msg, val);"),
            std::string::npos);
  // A reverse search that starts at position 0 can only match a prefix, so this proves that
  // nothing was put before the original opening statement.
  EXPECT_EQ(translated.rfind("var __quellora__ = __quellora__ || {};", 0), 0u);
}

TEST(PageScriptTest, DeclarationVariantsAndNonDeclarations) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"native  function\tf ( ) ;", "function f() { return R(\"e\\\"x\", \"f\", arguments); }"},
      {"native function $a_1();", "function $a_1() { return R(\"e\\\"x\", \"$a_1\", arguments); }"},
      {"native function f(x);", "native function f(x);"},  // only argument-less declarations are native
      {"var native = 1; function g() {}", "var native = 1; function g() {}"},
  };
  // The extension name holds a quote, so e"x must come out as e\"x in the generated string
  // literal; unescaped, it would end the literal early.
  for (const auto& c : cases) EXPECT_EQ(translateNativeDeclarations(c.code, "e\"x", "R"), c.expected) << c.code;
}

TEST(PageScriptTest, BootstrapRemovesTheBindingAndComesFirst) {
  // Two extensions give three scripts, with the extensions in the order given after the bootstrap.
  auto scripts = pageScripts("__qb123", {{"one", "native function a();"}, {"two", "var x = 1;"}});
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[0].find("delete globalThis[\"__qb123\"]"), std::string::npos);
  EXPECT_NE(scripts[0].find("Object.defineProperty(globalThis, \"__qb123_relay\", {value: relay})"), std::string::npos);
  EXPECT_EQ(scripts[1], "function a() { return __qb123_relay(\"one\", \"a\", arguments); }");
  EXPECT_EQ(scripts[2], "var x = 1;");
}

}  // namespace
}  // namespace cef
