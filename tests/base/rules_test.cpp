#include "base/rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(ModelId, AcceptsOnlyTheSafeAlphabet) {
  EXPECT_TRUE(is_valid_model_id("gpt-5.1-codex"));
  EXPECT_TRUE(is_valid_model_id("org/model:latest_v2"));
  EXPECT_TRUE(is_valid_model_id(std::string(128, 'a')));
  for (std::string bad :
       {std::string(), std::string(129, 'a'), std::string("gpt 5"), std::string("gpt\"5"),
        std::string("模型"), std::string("a\\b"), std::string(" gpt")}) {
    EXPECT_FALSE(is_valid_model_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnwick
