/*
 * Checks ControlRoutes both as a table checker and as a dispatcher, using rows whose operation
 * only echoes the method, the path pattern and the captured name. The first test needs every badly
 * formed table to throw std::logic_error when constructed. The second merges rows into one map and
 * checks exact paths, named paths, names the rule refuses, and 405 answers with their Allow
 * header.
 */
#include "control/ControlRoutes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

bool isDigits(std::string_view name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isLetters(std::string_view name)
{
    return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

// The body "METHOD pattern [name]" shows which row served and which name it was handed; an exact
// path hands an empty name.
ControlRoute row(const char *method, const char *path, bool (*takes)(std::string_view) = nullptr)
{
    return { method, path,
        [method, path](const RouteCall &call) -> RouteOutcome {
            return ApiReply{ 200, std::string(method) + " " + path + " [" + call.name + "]" };
        },
        takes };
}

// std::get throws if serve answers with its other alternative, so each case here must produce an
// HttpAnswer.
HttpAnswer served(const ControlRoutes &routes, const char *method, const char *path)
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    return std::get<HttpAnswer>(routes.serve(request));
}

// A table that could not be served as written stops the program at its start, not at a request.
TEST(ControlRoutes, TablesThatCannotBeServedAreRefused)
{
    // Every table must throw std::logic_error on construction. This includes a repeated method and
    // path, two names for one path, a name or rule without the other, a name before the end, and
    // two different rules on one path.
    const struct {
        const char *name;
        std::vector<ControlRoute> table;
    } cases[] = {
        { "a method and path twice", { row("GET", "/things"), row("POST", "/things"), row("GET", "/things") } },
        { "a named path twice", { row("DELETE", "/things/{id}", isDigits), row("DELETE", "/things/{n}", isDigits) } },
        { "a name without a rule", { row("GET", "/things/{id}") } },
        { "a rule without a name", { row("GET", "/things", isDigits) } },
        { "a name not at the end", { row("GET", "/things/{id}/parts", isDigits) } },
        { "two rules for one path", { row("GET", "/things/{id}", isDigits), row("PUT", "/things/{id}", isLetters) } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ControlRoutes{ c.table }, std::logic_error);
    }
}

// Rows of several tables make one map: exact paths before names, the name handed to the operation,
// a name that the rule refuses is no path, and another method names the ones served.
TEST(ControlRoutes, RowsFromSeveralTablesServeTogether)
{
    // The rows may come in any order and still form one map.
    const ControlRoutes routes(
        { row("GET", "/things"), row("POST", "/things/reset"), row("PATCH", "/things/{id}", isDigits),
            row("DELETE", "/things/{id}", isDigits), row("GET", "/words/{word}", isLetters) });
    const struct {
        const char *method;
        const char *path;
        int status;
        std::string body;
        std::string allow;
    } cases[] = {
        { "GET", "/things", 200, "GET /things []", "" },
        { "POST", "/things/reset", 200, "POST /things/reset []", "" },
        { "PATCH", "/things/42", 200, "PATCH /things/{id} [42]", "" },
        { "DELETE", "/things/7", 200, "DELETE /things/{id} [7]", "" },
        { "GET", "/words/abc", 200, "GET /words/{word} [abc]", "" },
        { "GET", "/things/4x", 404, R"({"error":"no such path: /things/4x"})", "" },
        { "GET", "/words/", 404, R"({"error":"no such path: /words/"})", "" },
        { "GET", "/things/42", 405, R"~({"error":"GET is not served on /things/42 (DELETE, PATCH)"})~",
            "DELETE, PATCH" },
        { "GET", "/things/reset", 405, R"~({"error":"GET is not served on /things/reset (POST)"})~", "POST" },
    };
    // The 405 cases list the served methods sorted, as DELETE before PATCH, though the table gives
    // PATCH first.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const HttpAnswer answer = served(routes, c.method, c.path);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        // An empty allow string expects no headers at all, not an empty Allow header.
        const std::vector<std::pair<std::string, std::string>> allow = c.allow.empty()
            ? std::vector<std::pair<std::string, std::string>>{}
            : std::vector<std::pair<std::string, std::string>>{ { "Allow", c.allow } };
        EXPECT_EQ(answer.headers, allow);
    }
}

} // namespace

} // namespace kelvara::sim
