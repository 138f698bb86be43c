/*
 * Exercises the request and response types, JSON body parsing and the router without opening a
 * socket. Requests are built by hand, a handler is looked up with find, and call_route runs it. A
 * RequestError thrown in a handler comes back as a JSON error response with its status, while
 * other exceptions pass through to the caller. Lookup returns a pointer that is null when no route
 * matches, so it has to be checked before it is dereferenced.
 */
#include "core/http_route.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/request_error.h"

namespace ck::core {
namespace {

Request post(std::string body) {
  Request r;
  r.method = "POST";
  r.path = "/api/x";
  r.body_text = std::move(body);
  return r;
}

TEST(HttpRoute, HeaderLookupIgnoresAsciiCase) {
  Request r;
  // Two spellings of one name: the first entry in the list wins.
  r.headers = {{"Content-Type", "text/plain"}, {"X-Dup", "one"}, {"x-dup", "two"}};
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("X-DUP"), "one");
  EXPECT_FALSE(r.header("Content-Length"));
  // A name that is only the beginning of a stored one must not match.
  EXPECT_FALSE(r.header("Content-Typ"));
}

TEST(HttpRoute, JsonResponses) {
  const Response ok = Response::json(200, Json{{"b", 1}, {"a", "中"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(ok.body, "{\n  \"b\": 1,\n  \"a\": \"中\"\n}");
  const Response err = Response::json_error(404, "job not found");
  EXPECT_EQ(err.status, 404);
  EXPECT_EQ(err.body, "{\n  \"error\": \"job not found\"\n}");
}

TEST(HttpRoute, ParseJsonBody) {
  EXPECT_EQ(parse_json_body(post("{\"k\": [1, \"é\"]}"))["k"][1], "é");
  // The second argument lets a blank body stand for an empty object, and whitespace counts as
  // blank. It changes nothing else: "[]" stays an array, and without it "" is refused below.
  EXPECT_EQ(parse_json_body(post(" \r\n"), true), Json::object());
  EXPECT_EQ(parse_json_body(post("[]"), true), Json::array());
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 1000 levels are read; brackets inside a string (after an escaped quote) are not nesting.
  EXPECT_EQ(parse_json_body(post(nested(1000))).dump().size(), 2000u);
  // The body is one string holding a quote and 5000 brackets. A depth count that took the escaped
  // quote for the end of the string would see 5000 levels and refuse it.
  const Json quoted = parse_json_body(post("[\"\\\"" + std::string(5000, '[') + "\"]"));
  EXPECT_EQ(quoted[0], "\"" + std::string(5000, '['));
  const std::string bad_bodies[] = {
      "",
      "{",
      "{'a': 1}",
      "nope",
      "{\"a\": 1} x",
      // Nothing can copy or write these without running out of stack, or read the number.
      nested(1001),
      "{\"a\": " + nested(200000) + "}",
      "[1e400]",
      "{\"n\": -2e999}",
  };
  for (const std::string& bad : bad_bodies) {
    try {
      parse_json_body(post(bad));
      // Reached only if nothing was thrown; the text is cut because one body is over 400,000
      // characters long.
      ADD_FAILURE() << "accepted " << bad.substr(0, 40);
    } catch (const RequestError& e) {
      EXPECT_STREQ(e.what(), "无效的 JSON");
      EXPECT_EQ(e.status(), 400);
    }
  }
}

TEST(HttpRoute, RouterAndCallRoute) {
  Router router;
  router.add_get("/api/a", [](const Request&) { return Response::json(200, Json{{"r", "get"}}); });
  router.add_post("/api/a", [](const Request& r) {
    const Json body = parse_json_body(r);
    return Response::json(200, Json{{"n", body.at("n")}});
  });
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  router.add_post("/api/teapot",
                  [](const Request&) -> Response { throw RequestError("不行", 418); });
  router.add_post("/api/broken",
                  [](const Request&) -> Response { throw std::logic_error("boom"); });

  // ASSERT stops the test on a null pointer, which is dereferenced below.
  ASSERT_NE(router.find("GET", "/api/a"), nullptr);
  EXPECT_EQ(router.find("GET", "/api/a/"), nullptr);
  EXPECT_EQ(router.find("PUT", "/api/a"), nullptr);
  EXPECT_EQ(router.find("GET", "/api/teapot"), nullptr);

  EXPECT_EQ(call_route(*router.find("GET", "/api/a"), Request{}).body, "{\n  \"r\": \"get\"\n}");
  EXPECT_EQ(call_route(*router.find("POST", "/api/a"), post("{\"n\": 3}")).body,
            "{\n  \"n\": 3\n}");

  // The handler has no error handling of its own: parse_json_body throws the RequestError inside
  // it, and call_route turns that into the 400.
  const Response bad_json = call_route(*router.find("POST", "/api/a"), post("{"));
  EXPECT_EQ(bad_json.status, 400);
  EXPECT_EQ(bad_json.body, "{\n  \"error\": \"无效的 JSON\"\n}");

  const Response teapot = call_route(*router.find("POST", "/api/teapot"), post(""));
  EXPECT_EQ(teapot.status, 418);
  EXPECT_EQ(teapot.body, "{\n  \"error\": \"不行\"\n}");

  EXPECT_THROW(call_route(*router.find("POST", "/api/broken"), post("")), std::logic_error);
  // A JSON body that is not an object fails like any handler fault, not as a request error.
  EXPECT_THROW(call_route(*router.find("POST", "/api/a"), post("[1]")), Json::exception);
}

TEST(HttpRoute, QueryParametersAreFormDecoded) {
  Request request;
  // Covers '+' and %20 as spaces, a UTF-8 character in three escapes, a key with an empty value, a
  // key with no '=', a repeated key whose first value wins, and broken escapes (%zz, %4), which
  // stay as they are.
  request.query = "job=ab-12&point=3&q=a+b%20c%E4%BD%A0&empty=&flag&job=second&bad=%zz%4";
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"job", "ab-12"}, {"point", "3"},   {"q", "a b c你"},          {"empty", ""},
      {"flag", ""},     {"bad", "%zz%4"}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(request.query_param(c.name), c.value) << c.name;
  // A request with no query has no parameters, which is nullopt and not "".
  EXPECT_EQ(Request{}.query_param("job"), std::nullopt);
}

TEST(HttpRoute, PrefixRoutesAnswerGetsUnderThem) {
  Router router;
  // The inner lambda keeps only the pointer, which is enough because the names are string literals
  // and live as long as the program.
  auto answer = [](const char* name) {
    return [name](const Request&) { return Response::json(200, Json{{"r", name}}); };
  };
  router.add_get("/api/x/exact", answer("exact"));
  router.add_get_prefix("/api/x/", answer("x"));
  router.add_get_prefix("/api/x/deep/", answer("deep"));
  struct Case {
    const char* method;
    const char* path;
    const char* route;  // nullptr: none
  };
  // The exact route wins over a prefix that also matches, and "deep" wins over "x" although the
  // shorter prefix was added first. A prefix needs something after it, so "/api/x/" finds nothing,
  // and its closing slash keeps "/api/xx/job" out.
  const Case cases[] = {
      {"GET", "/api/x/job-1", "x"},     {"GET", "/api/x/deep/job", "deep"},
      {"GET", "/api/x/exact", "exact"}, {"GET", "/api/x/", nullptr},
      {"GET", "/api/x", nullptr},       {"POST", "/api/x/job-1", nullptr},
      {"GET", "/api/xx/job", nullptr},
  };
  for (const Case& c : cases) {
    const RouteHandler* found = router.find(c.method, c.path);
    if (!c.route) {
      EXPECT_EQ(found, nullptr) << c.method << " " << c.path;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.method << " " << c.path;
    EXPECT_EQ(core::parse_json(call_route(*found, Request{}).body)["r"], c.route) << c.path;
  }
}

}  // namespace
}  // namespace ck::core
