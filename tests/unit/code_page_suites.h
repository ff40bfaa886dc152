// Fixtures of the unit suites that hold in one kind of code page. A SingleByte suite runs
// natively in the default code page and under Wine in the run in code page 1252; a Cp932
// suite switches to code page 932 natively and takes the process's own under Wine (the
// run in code page 932). Each run's filter leaves out the other kind; a suite that finds
// itself in the wrong kind fails rather than pass for the wrong reason.
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace arclha::testsupport {

inline bool DoubleByteCodePage() {
    return platform::IsLeadByte(0x81);
}

template <class Base = ::testing::Test>
class SingleByteSuite : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (DoubleByteCodePage())
            FAIL() << "a SingleByte suite ran in a double-byte code page (the run in code "
                      "page 932 filters these out)";
    }
};

template <class Base = ::testing::Test>
class Cp932Suite : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
#ifdef ARCLHA_TEST_HOOKS
        platform::testing::SetCodePage(932);
#endif
        if (!DoubleByteCodePage())
            FAIL() << "a Cp932 suite ran in a single-byte code page (the run in code page "
                      "1252 filters these out)";
    }
    void TearDown() override {
#ifdef ARCLHA_TEST_HOOKS
        platform::testing::SetCodePage(1252);
#endif
        Base::TearDown();
    }
};

}  // namespace arclha::testsupport
