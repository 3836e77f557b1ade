/*
 * Checks which strings pass as model ids and how a chosen model is moved to the front of a list.
 */
#include "base/rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(ModelId, AcceptsOnlyTheSafeAlphabet) {
  EXPECT_TRUE(is_valid_model_id("gpt-5.1-codex"));
  EXPECT_TRUE(is_valid_model_id("org/model:latest_v2"));
  // The longest id allowed; 129 of the same letter fail on length alone.
  EXPECT_TRUE(is_valid_model_id(std::string(128, 'a')));
  for (std::string bad :
       {std::string(), std::string(129, 'a'), std::string("gpt 5"), std::string("gpt\"5"),
        std::string("模型"), std::string("a\\b"), std::string(" gpt")}) {
    EXPECT_FALSE(is_valid_model_id(bad)) << bad;
  }
}

// The others keep the order in which they first appear. A choice that is not in the list, compared
// with case, gives nullopt instead of being added.
TEST(ChosenModelFirst, OrdersTheOthersAfterItWithoutRepeats) {
  using List = std::vector<std::string>;
  EXPECT_EQ(chosen_model_first("b", {"a", "b", "c"}), (List{"b", "a", "c"}));
  EXPECT_EQ(chosen_model_first("a", {"a", "b", "a"}), (List{"a", "b"}));
  EXPECT_EQ(chosen_model_first("c", {"a", "c", "b", "b"}), (List{"c", "a", "b"}));
  EXPECT_EQ(chosen_model_first("d", {"a", "b", "c"}), std::nullopt);
  EXPECT_EQ(chosen_model_first("A", {"a"}), std::nullopt);
  EXPECT_EQ(chosen_model_first("a", {}), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
