// tarnwick-cli's JSON lines: one answer line per call line, tagged with the call's id.
#include "cli/json_lines.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/command_fixture.hpp"

namespace tarnwick {
namespace {

class JsonLines : public testing::CommandTest {
 protected:
  // Only synchronous commands and refusals, so the answers come in the order of the lines.
  std::string run(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    TaskRunner runner;
    Dispatcher dispatcher(ctx, runner);
    run_json_lines(dispatcher, runner, in, out);
    return out.str();
  }
};

TEST_F(JsonLines, AnswersEachLineWithItsId) {
  struct Case {
    const char* line;
    const char* answer;
  };
  for (
      const Case& c : {
          Case{R"({"id":1,"cmd":"forget_saved_credentials","args":null})",
               R"({"id":1,"ok":true,"value":null})"},
          Case{R"({"id":"b","cmd":"forget_saved_credentials"})",
               R"({"id":"b","ok":true,"value":null})"},
          Case{R"({"id":2,"cmd":"get_saved_credentials","args":{}})",
               R"({"id":2,"ok":true,"value":null})"},
          Case{R"({"id":3,"cmd":"logout","args":[]})",
               R"({"id":3,"ok":false,"error":"\"args\" 必须是 JSON 对象。","code":"general"})"},
          Case{R"({"id":4,"cmd":"Logout"})",
               R"({"id":4,"ok":false,"error":"未知命令：Logout","code":"general"})"},
          Case{
              R"({"cmd":"logout"})",
              R"({"id":null,"ok":false,"error":"调用缺少 \"id\" 或字符串 \"cmd\"。","code":"general"})"},
          Case{"not json",
               R"({"id":null,"ok":false,"error":"输入行不是 JSON 对象。","code":"general"})"},
      }) {
    EXPECT_EQ(run(std::string(c.line) + "\n"), std::string(c.answer) + "\n") << c.line;
  }
  // Blank lines are skipped, a CR before the line feed is dropped.
  EXPECT_EQ(run("\n  \r\n{\"id\":5,\"cmd\":\"forget_saved_credentials\"}\r\n"),
            "{\"id\":5,\"ok\":true,\"value\":null}\n");
}

}  // namespace
}  // namespace tarnwick
