#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>

namespace tonemill::tool::test {

// JSON text as a value, failing the test when it does not parse.
inline Json::Value parseJsonText(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &root, &errors)) << errors;
    return root;
}

}  // namespace tonemill::tool::test
