#include "clientcontrol/discovery.hpp"

#include <gtest/gtest.h>

#include <string>

#include "clientcontrol/desktop_client.hpp"

namespace tarnwick {
namespace {

struct Case {
  const char* what;
  DesktopClient client;
  std::string output;
  bool found;
  std::string expected;  // the AppID when found, else the message
};

const std::string kBom = "\xEF\xBB\xBF";
const std::string kChatGptMissing = "未找到已安装的 ChatGPT 客户端，请先安装客户端后重试。";
const std::string kClaudeMissing = "未找到已安装的 Claude 客户端，请先安装客户端后重试。";
const std::string kChatGptUnreadable = "无法读取 ChatGPT 客户端信息。";
const std::string kChatGptUnrecognised = "无法识别 ChatGPT 客户端信息。";
const std::string kClaudeUnrecognised = "无法识别 Claude 客户端信息。";

// Runs the whole portable path: the discovery output as printed, then the selection.
Result<std::string> discover(DesktopClient client, const std::string& output) {
  auto apps = parse_discovery_output(client, output);
  if (!apps) return apps.error();
  return choose_client_app(client, *apps);
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class DiscoveryTable : public ::testing::TestWithParam<Case> {};

TEST_P(DiscoveryTable, SelectsOrFails) {
  const Case& c = GetParam();
  Result<std::string> r = discover(c.client, c.output);
  ASSERT_EQ(r.ok(), c.found) << (r.ok() ? r.value() : r.error().message);
  EXPECT_EQ(r.ok() ? r.value() : r.error().message, c.expected);
}

const Case kCases[] = {
    {"CodexListedBeforeChatGpt", DesktopClient::ChatGPT,
     R"([{"Name":"Codex","AppID":"OpenAI.Codex_2p2nqsd0c76g0!App"},)"
     R"({"Name":"ChatGPT","AppID":"OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0!ChatGPT"}])",
     true, "OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0!ChatGPT"},
    // A NUL byte ends no JSON text: what follows it is read too.
    {"NulThenMoreIsUnrecognised", DesktopClient::ChatGPT,
     std::string(R"([{"Name":"ChatGPT","AppID":"openai.chatgpt_x!App"}])") + '\0' + "junk", false,
     kChatGptUnrecognised},
    {"CodexAloneIsAccepted", DesktopClient::ChatGPT,
     R"([{"Name":"codex","AppID":"OpenAI.Codex_2p2nqsd0c76g0!App"}])", true,
     "OpenAI.Codex_2p2nqsd0c76g0!App"},
    {"TwoChatGptEntriesKeepListingOrder", DesktopClient::ChatGPT,
     R"([{"Name":"Codex","AppID":"openai.codex_a!App"},{"Name":"ChatGPT","AppID":"openai.chatgpt_b!App"},)"
     R"({"Name":"CHATGPT","AppID":"openai.chatgpt_c!App"}])",
     true, "openai.chatgpt_b!App"},
    {"TwoClaudeEntriesFirstWins", DesktopClient::Claude,
     R"([{"Name":"Claude","AppID":"Claude_pzs8sxrjxfjjc!Claude"},{"Name":"Claude","AppID":"Claude_other!App"}])",
     true, "Claude_pzs8sxrjxfjjc!Claude"},
    {"ClaudeDoesNotReorderByName", DesktopClient::Claude,
     R"([{"Name":"claude","AppID":"claude_first!App"},{"Name":"Claude","AppID":"claude_second!App"}])",
     true, "claude_first!App"},
    {"WebAppShortcutIgnored", DesktopClient::ChatGPT,
     R"([{"Name":"ChatGPT","AppID":"chatgpt.com-54A1B2C3"}])", false, kChatGptMissing},
    {"WebAppShortcutBesideRealApp", DesktopClient::ChatGPT,
     R"([{"Name":"ChatGPT","AppID":"Chrome._crx_abcdef!App"},{"Name":"Codex","AppID":"OpenAI.Codex_x!App"}])",
     true, "OpenAI.Codex_x!App"},
    {"RightBeginningWithoutBang", DesktopClient::ChatGPT,
     R"([{"Name":"ChatGPT","AppID":"OpenAI.ChatGPT_unpackaged"}])", false, kChatGptMissing},
    {"ThirteenCharactersMatchCodexOnly", DesktopClient::ChatGPT,
     R"([{"Name":"ChatGPT","AppID":"openai.chatgp!"},{"Name":"Codex","AppID":"openai.codex_!"}])",
     true, "openai.codex_!"},
    {"FourteenCharactersMatchChatGpt", DesktopClient::ChatGPT,
     R"([{"Name":"ChatGPT","AppID":"openai.chatgpt!"}])", true, "openai.chatgpt!"},
    {"WrongNameRightAppId", DesktopClient::Claude,
     R"([{"Name":"Claude Helper","AppID":"Claude_x!App"}])", false, kClaudeMissing},
    {"OtherClientsEntriesIgnored", DesktopClient::Claude,
     R"([{"Name":"ChatGPT","AppID":"openai.chatgpt_x!App"}])", false, kClaudeMissing},
    {"EmptyArray", DesktopClient::ChatGPT, "[]", false, kChatGptMissing},
    {"SurroundingWhiteSpace", DesktopClient::Claude,
     " \t\r\n[{\"Name\":\"Claude\",\"AppID\":\"Claude_x!App\"}]\r\n", true, "Claude_x!App"},
    {"OneBom", DesktopClient::Claude, kBom + R"([{"Name":"Claude","AppID":"Claude_x!App"}])", true,
     "Claude_x!App"},
    {"SeveralBoms", DesktopClient::Claude,
     kBom + kBom + kBom + R"([{"Name":"Claude","AppID":"Claude_x!App"}])", true, "Claude_x!App"},
    {"BomAfterWhiteSpaceNotRemoved", DesktopClient::Claude,
     " " + kBom + R"([{"Name":"Claude","AppID":"Claude_x!App"}])", false, kClaudeUnrecognised},
    {"OnlyBoms", DesktopClient::ChatGPT, kBom + kBom, false, kChatGptUnrecognised},
    {"EmptyOutput", DesktopClient::ChatGPT, "", false, kChatGptUnrecognised},
    {"NotUtf8", DesktopClient::ChatGPT,
     "[{\"Name\":\"Chat\xC3GPT\",\"AppID\":\"openai.chatgpt!\"}]", false, kChatGptUnreadable},
    {"NotUtf8BeforeBom", DesktopClient::ChatGPT, "\xFF" + kBom + "[]", false, kChatGptUnreadable},
    {"NotUtf8Claude", DesktopClient::Claude, "\xC0\xAF", false, "无法读取 Claude 客户端信息。"},
    {"SingleObject", DesktopClient::ChatGPT, R"({"Name":"ChatGPT","AppID":"openai.chatgpt_x!App"})",
     false, kChatGptUnrecognised},
    {"SingleObjectClaude", DesktopClient::Claude, R"({"Name":"Claude","AppID":"Claude_x!App"})",
     false, kClaudeUnrecognised},
    {"TrailingText", DesktopClient::ChatGPT, "[] x", false, kChatGptUnrecognised},
    {"TwoArrays", DesktopClient::ChatGPT, "[][]", false, kChatGptUnrecognised},
    {"NullOutput", DesktopClient::ChatGPT, "null", false, kChatGptUnrecognised},
    {"ElementNotObject", DesktopClient::ChatGPT, R"(["openai.chatgpt_x!App"])", false,
     kChatGptUnrecognised},
    {"MissingAppId", DesktopClient::ChatGPT, R"([{"Name":"ChatGPT"}])", false,
     kChatGptUnrecognised},
    {"MissingName", DesktopClient::ChatGPT, R"([{"AppID":"openai.chatgpt_x!App"}])", false,
     kChatGptUnrecognised},
    {"NullName", DesktopClient::ChatGPT, R"([{"Name":null,"AppID":"openai.chatgpt_x!App"}])", false,
     kChatGptUnrecognised},
    {"NumberAppId", DesktopClient::Claude, R"([{"Name":"Claude","AppID":7}])", false,
     kClaudeUnrecognised},
    {"KeysAreCaseSensitive", DesktopClient::ChatGPT,
     R"([{"name":"ChatGPT","appid":"openai.chatgpt_x!App"}])", false, kChatGptUnrecognised},
    {"DuplicateAppId", DesktopClient::ChatGPT,
     R"([{"Name":"ChatGPT","AppID":"openai.chatgpt_x!App","AppID":"openai.chatgpt_y!App"}])", false,
     kChatGptUnrecognised},
    {"DuplicateUnknownKey", DesktopClient::ChatGPT,
     R"([{"Name":"ChatGPT","AppID":"openai.chatgpt_x!App","Extra":1,"Extra":2}])", false,
     kChatGptUnrecognised},
    {"BadElementAfterGoodOne", DesktopClient::Claude,
     R"([{"Name":"Claude","AppID":"Claude_x!App"},{"Name":"Claude"}])", false, kClaudeUnrecognised},
    {"UnknownKeysIgnored", DesktopClient::Claude,
     R"([{"Name":"Claude","AppID":"Claude_x!App","Extra":{"a":[1]}}])", true, "Claude_x!App"},
    {"AppIdCaseKept", DesktopClient::ChatGPT,
     R"([{"Name":"cHaTgPt","AppID":"OPENAI.CHATGPT-Desktop_MiXeD!ChatGPT"}])", true,
     "OPENAI.CHATGPT-Desktop_MiXeD!ChatGPT"},
    {"NonAsciiNameNotFolded", DesktopClient::Claude,
     R"([{"Name":"Ｃlaude","AppID":"Claude_x!App"}])", false, kClaudeMissing},
};

INSTANTIATE_TEST_SUITE_P(clientcontrol, DiscoveryTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tarnwick
