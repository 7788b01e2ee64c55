// Values that pass through the program unchanged: an adapter's config block as its own JSON
// text, negative zero wherever a number travels, and names lower-cased by the Unicode data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;

class ValuesTest : public E2ETest {
 protected:
  /// The JSON text of the config block of every adapter in the state document, by name.
  std::map<std::string, std::string> ConfigTexts(
      const std::string& stateFile = "bridge_state.json") {
    std::map<std::string, std::string> texts;
    const std::string text = Read(stateFile);
    const auto adapters = json::MemberText(text, "adapters");
    if (!adapters) return texts;
    for (std::string_view adapter : json::ElementTexts(*adapters)) {
      const auto name = json::Parse(json::MemberText(adapter, "name").value_or("null"));
      const auto config = json::MemberText(adapter, "config");
      if (name && name->is_string()) texts[name->get<std::string>()] = config.value_or("(none)");
    }
    return texts;
  }
};

// Spellings that a parsed value would lose: trailing zeros, an exponent, -0, an integer beyond
// every machine type, a repeated member, escapes of non-ASCII text, and white space of its own.
constexpr std::string_view kBlock =
    R"({ "command" : ["sh", "add.sh"], "n": [1.50, 1E+2, -0, 123456789012345678901234567890],)"
    "\n\t"
    R"("a": 1, "a": 2, "s": "caf\u00e9 \ud83d\ude00 \u212a", "e": {}, "l": [ ] })";

// The same block in the state document, where the members of an adapter stand at depth 3.
constexpr std::string_view kWrittenBlock = R"({
        "command": [
          "sh",
          "add.sh"
        ],
        "n": [
          1.50,
          1E+2,
          -0,
          123456789012345678901234567890
        ],
        "a": 1,
        "a": 2,
        "s": "caf\u00e9 \ud83d\ude00 \u212a",
        "e": {},
        "l": []
      })";

std::string adapterWithBlock(const std::string& name, const std::string& stage) {
  return R"({"name": ")" + name + R"(", "type": "ConfiguredExecutable", "stage": ")" + stage +
         R"(", "config": )" + std::string(kBlock) + "}";
}

TEST_F(ValuesTest, ConfigBlocksComeBackAsTheyWereWritten) {
  // From an adapters file, from a state file, and from the result file of a running command.
  Write("adapters.json", "[" + adapterWithBlock("listed", "later") + ", " +
                             ScriptAdapter("adder", "build", "adder.sh") + "]");
  Write("state.json", R"({"data": {}, "adapters": [)" + adapterWithBlock("saved", "later") + "]}");
  Script("adder.sh", "cat > \"$1\" <<'END'\n{\"adapters\": [" + adapterWithBlock("added", "later") +
                         "]}\nEND\n");
  RunResult run =
      Bridge({"--adapters", "adapters.json", "--state", "state.json", "--stage", "build"});
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(StatusOf("adder"), "done");
  const auto texts = ConfigTexts();
  for (const char* name : {"listed", "saved", "added"}) {
    ASSERT_TRUE(texts.contains(name)) << name;
    EXPECT_EQ(texts.at(name), kWrittenBlock) << name;
  }

  // Read again from that state document, the block stays the same.
  RunResult again = Bridge({"--state", "bridge_state.json", "--out", "again.json"});
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(ConfigTexts("again.json"), texts);
}

TEST_F(ValuesTest, NegativeZeroStaysNegative) {
  Write("model.json", SchemaDocument(R"({"num.scalar":{"type":"float"},)"
                                     R"("num.list":{"type":"[]float"},)"
                                     R"("num.word":{"type":"float"},)"
                                     R"("out.scalar":{"type":"float"},)"
                                     R"("out.list":{"type":"[]float"}})"));
  Write("state.json", R"({"data": {"num": {"scalar": -0, "list": [-0.0, 0, -0, 1.5]}}})");
  // The command sees the values it requires as they are, and sends back negative zeros.
  Script("tool.sh",
         "cp \"$1\" seen.json\n"
         "echo '{\"out\": {\"scalar\": -0, \"list\": [-0, -0.0, 2]}}' > \"$1\"\n");
  Write("adapters.json", "[" +
                             ScriptAdapter("tool", "build", "tool.sh", {"out.scalar", "out.list"},
                                           {"num.scalar", "num.list"}) +
                             "]");
  RunResult run = Bridge({"--model", "model.json", "--state", "state.json", "--adapters",
                          "adapters.json", "--stage", "build", "num.word=-0"});
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(StatusOf("tool"), "done");
  const std::string state = Read("bridge_state.json");
  for (const char* member : {R"("scalar": -0)", R"("word": -0)"}) {
    EXPECT_THAT(state, HasSubstr(member)) << state;
  }
  auto compact = [](const json::Document& doc) {
    return json::Write(doc, false, false).value_or("?");
  };
  const json::Document data = ReadJson("bridge_state.json")["data"];
  EXPECT_EQ(compact(data["num"]["list"]), "[-0,0,-0,1.5]");
  EXPECT_EQ(compact(data["out"]), R"({"list":[-0,-0,2],"scalar":-0})");
  EXPECT_EQ(compact(ReadJson("seen.json")), R"({"num":{"list":[-0,0,-0,1.5],"scalar":-0}})");
}

// KELVIN SIGN lower-cases to "k": store keys spelled with it are the keys spelled with "k".
TEST_F(ValuesTest, StoreKeysAreLowerCasedByTheUnicodeMapping) {
  Write("model.json",
        SchemaDocument(R"({"kv.\u212aey":{"type":"string"},"t.\u0130d":{"type":"int"}})"));
  RunResult run =
      Bridge({"--model", "model.json", "kv.key=v", "T.ID=7"}, {"BRIDGE_BRIDGE_BREA\u212a=true"});
  EXPECT_EQ(run.code, 8) << run.out;
  EXPECT_TRUE(ReadJson("bridge_state.json")["data"]["bridge"]["break"].get<bool>());
  // Declared as kv.key and t.id, which the next run starts from.
  const json::Document schema = ReadJson(".bridge/schema.json")["schema"];
  EXPECT_TRUE(schema.contains("kv.key")) << schema.dump();
  EXPECT_TRUE(schema.contains("t.id")) << schema.dump();
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"bridge.brea\u212a", "true"},
                                                        {"KV.\u212aEY", "v"},
                                                        {"kv.key", "v"},
                                                        {"t.\u0130D", "7"}}) {
    RunResult get = Bridge({"--get", key});
    EXPECT_EQ(get.code, 0) << key << ": " << get.err;
    EXPECT_EQ(get.out, value) << key;
  }

  // bridge.brea\u212a is the reserved name.
  Write("reserved.json", SchemaDocument(R"({"bridge.brea\u212a":{"type":"bool"}})"));
  RunResult reserved = Bridge({"--model", "reserved.json"});
  EXPECT_NE(reserved.code, 0);
  EXPECT_THAT(reserved.out,
              HasSubstr("the resource namespace 'bridge.brea\u212a' is already being used "
                        "internally, please use a different resource namespace"));
}

// Letters whose lower case is not ASCII's: the stage names show the lower-case form, and as a
// store key each leaves a letter outside ASCII, which the naming rules refuse. (The same
// letters are checked against the Unicode data by the tests of base.)
TEST_F(ValuesTest, OtherLettersLowerCaseAsTheUnicodeDataSays) {
  const std::vector<std::pair<std::string, std::string>> letters = {
      {"\u03a3\u038a\u0393\u039c\u0391", "\u03c3\u03af\u03b3\u03bc\u03b1"},              // Greek
      {"\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438\u0432\u0435\u0442"},  // Cyrillic
      {"\u0400\u040f", "\u0450\u045f"},
      {"\uff22\uff35\uff29\uff2c\uff24", "\uff42\uff55\uff49\uff4c\uff44"},  // fullwidth Latin
      {"\u1e9e", "\u00df"},                                                  // capital sharp s
      {"\u0130", "i"},                                                       // I with dot above
  };
  for (const auto& [upper, lower] : letters) {
    SCOPED_TRACE(lower);
    RunResult run = Bridge({"--stage", upper});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(HasLine(Log(), "[Bridge] INFO: Starting adapters for stage " + lower))
        << Read("bridge.log");
  }
  Write("model.json", SchemaDocument(R"({"t.\u03a3":{"type":"int"}})"));
  RunResult refused = Bridge({"--model", "model.json"});
  EXPECT_THAT(refused.out, HasSubstr("invalid resource namespace 't.\u03a3'"));
}

}  // namespace
}  // namespace e2e
