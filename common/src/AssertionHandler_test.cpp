/*
 * Runs the separate assert_probe program and checks its exit status and output, since a failed
 * assertion ends the process in which it happens.
 */
#include <gtest/gtest.h>

#include "ProgramRunner.hpp"

using zelvor::testing::builtProgram;
using zelvor::testing::runProgram;

// The probe's source path as the build passes it: relative to the repository root.
static const char* kProbeFile = "common/testsupport/assert_probe.cpp";

TEST(AssertionHandler, PlainAssertionPrintsExpressionAndExitsWithProgramStatus) {
    // With status 0 the exit status looks like a normal end, so only the missing "not reached"
    // text shows that the program stopped at the assertion.
    for (int status : {0, 1, 2}) {
        auto r = runProgram({builtProgram("assert_probe"), std::to_string(status)});
        EXPECT_EQ(status, r.exitStatus);
        const std::string prefix = std::string("before\nUnexpected assertion (") + kProbeFile + " ";
        ASSERT_EQ(0u, r.out.find(prefix)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("): a == b\n")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("not reached"));
        EXPECT_EQ("", r.err);  // logging off: nothing else is written
    }
}

TEST(AssertionHandler, MessageFormBracketsExpression) {
    auto r = runProgram({builtProgram("assert_probe"), "2", "msg"});
    EXPECT_EQ(2, r.exitStatus);
    // On standard output the expression stands in brackets only when a message follows it; the
    // plain form prints it bare.
    EXPECT_NE(std::string::npos, r.out.find("): [a == b]: values differ\n")) << r.out;
}

TEST(AssertionHandler, LogsAssertionHitWhenConsoleLoggingIsOn) {
    auto r = runProgram({builtProgram("assert_probe"), "1", "msg", "error"});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_NE(std::string::npos, r.err.find("[Error] [] Assertion hit (" + std::string(kProbeFile)))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("): [a == b]: values differ")) << r.err;
}
