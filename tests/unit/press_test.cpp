// What a press asks for, wherever the caller put it, and what cannot be acted on.
#include "web/press.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wirelamp::web {
namespace {

using tunnel::Asked;
using Status = http::beast_http::status;
// Runs askedState over combinations of query, content type and body, and expects either a state to
// switch to or the HTTP status that refuses the press. The query and a form body are read by the
// same rules and must agree if both name a state. If neither names one and there is no other body,
// the press means flip. This constant is the one content type whose body is read.
constexpr std::string_view form = "application/x-www-form-urlencoded";

TEST(AskedState, ReadsTheStateFromTheQueryOrAFormAndRefusesWhatCannotBeActedOn) {
    const struct {
        std::optional<std::string_view> query;
        std::string_view contentType;
        std::string_view body;
        // Marks a body of which only a part was kept. A cut form is refused even when the query
        // names a state, since the lost part could contradict it.
        bool cut;
        // Holds the state for a press that can be acted on, or the status for one that cannot.
        std::variant<Asked, Status> asked;
    } cases[] = {
        // The query, as the page's buttons send it.
        {std::nullopt, "", "", false, Asked::flip},
        {"", "", "", false, Asked::flip},
        {"x=1", "", "", false, Asked::flip},
        {"top=up", "", "", false, Asked::flip},
        {"to=up", "", "", false, Asked::up},
        {"to=down", "", "", false, Asked::down},
        {"x=1&to=down&y", "", "", false, Asked::down},
        {"to=up&", "", "", false, Asked::up},
        {"to=up&to=up", "", "", false, Asked::up},
        {"t%6F=down", "", "", false, Asked::down},
        {"to=%64own", "", "", false, Asked::down},
        {"to=UP", "", "", false, Status::bad_request},
        {"to=on", "", "", false, Status::bad_request},
        {"to=", "", "", false, Status::bad_request},
        {"to", "", "", false, Status::bad_request},
        {"to=up%20", "", "", false, Status::bad_request},
        {"to=up+", "", "", false, Status::bad_request},
        {"to=up%2", "", "", false, Status::bad_request},
        {"to=up&to=down", "", "", false, Status::bad_request},
        // A form body, as curl -d and home-automation tools send it.
        {std::nullopt, form, "to=down", false, Asked::down},
        {std::nullopt, "Application/X-WWW-Form-Urlencoded ; charset=UTF-8", "to=up", false, Asked::up},
        {std::nullopt, form, "a=b+c&to=%75p", false, Asked::up},
        {std::nullopt, form, "a=1", false, Asked::flip},
        {"to=down", form, "to=down", false, Asked::down},
        {"to=down", form, "to=up", false, Status::bad_request},
        {std::nullopt, form, "to=up&to=down", false, Status::bad_request},
        {std::nullopt, form, "to=off", false, Status::bad_request},
        {std::nullopt, form, "to=down", true, Status::payload_too_large},
        {"to=down", form, "", true, Status::payload_too_large},
        // Any other body is not guessed at, unless the query says what is asked.
        {std::nullopt, "application/json", R"({"to":"down"})", false, Status::unsupported_media_type},
        {std::nullopt, "", "to=down", false, Status::unsupported_media_type},
        {std::nullopt, "text/plain", "", true, Status::unsupported_media_type},
        {std::nullopt, "multipart/form-data; boundary=x", "--x", false, Status::unsupported_media_type},
        {"to=down", "application/json", R"({"to":"up"})", false, Asked::down},
        {std::nullopt, "application/json", "", false, Asked::flip},
    };
    // Names and values are decoded before they are compared: t%6F becomes to, and %64own becomes
    // down. The match is then exact, so up%20 and up+ both yield up with a trailing space and are
    // refused, as is the broken escape in up%2. Keys such as top are passed over, and a repeated
    // to is accepted only while its values agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query.value_or("(none)")) + " | " + std::string(c.contentType) + " | " +
                     std::string(c.body) + (c.cut ? " (cut)" : ""));
        // A body counts as present when it has text or was cut, so an empty JSON body still means
        // flip, while an empty text/plain one marked as cut gets 415.
        const auto asked = askedState(c.query, c.contentType, {std::string(c.body), c.cut});
        if (const auto* want = std::get_if<Asked>(&c.asked)) {
            // Ends the test before the dereference below, which would be undefined on a refusal.
            ASSERT_TRUE(asked.has_value()) << asked.error().message;
            EXPECT_EQ(*asked, *want);
        } else {
            ASSERT_FALSE(asked.has_value());
            // Only the status is compared, so the refusal's message can be reworded freely.
            EXPECT_EQ(asked.error().status, std::get<Status>(c.asked));
        }
    }
}

}  // namespace
}  // namespace wirelamp::web
