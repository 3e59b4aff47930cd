/*
 * Patches functions of the running process and then calls them, directly and through the re-entry
 * pointer that OverrideFunction hands back. Expected values are taken before patching, because a
 * patch is not undone afterwards: a function redirected in one test stays so for the rest of the
 * process. A new test that patches therefore needs a target of its own. Assembly functions supply
 * first bytes of known shapes, and compiled ones from a library and from the executable show the
 * same on ordinary code.
 */
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "override/OverrideFunction.h"

extern "C" {
// C linkage keeps these names as written, so they match the labels in the assembly.
int shapeTooShort(int);
int shapeBranchIntoPatch(int);
int shapeCountingBranch(int);
int shapeRipRelative(int);
int shapeConditional(int);
int shapeNearConditional(int);
int shapeCall(int);
int shapeTailJump(int);
int libraryCombine(int a, int b);  // in the test's shared library
}

namespace {

using IntFunction = int (*)(int);
using CombineFunction = int (*)(int, int);

// 0 takes the other way through the conditional shapes than the rest do.
constexpr int kInputs[] = {0, 1, 5, -3};

// noinline and noipa keep the calls real and stop the compiler from using what it knows of the
// body; otherwise a result could be worked out ahead and the patch would not show.
__attribute__((noinline, noipa)) int executableCombine(int a, int b) { return a * 29 - b * 13 + (a | b); }
__attribute__((noinline, noipa)) int executableTwice(int a, int b) { return a * 7 + b * 11 - (a & b); }

// Gives 997 to 1005 for kInputs, well clear of what the shapes return unpatched, 105 at most.
int marker(int value) { return 1000 + value; }

void* addressOf(IntFunction function) { return reinterpret_cast<void*>(function); }

TEST(OverrideFunctionTest, RelocatesMovableProloguesAndReentersTheOriginal) {
  struct Case {
    const char* name;
    IntFunction function;
  };
  const Case cases[] = {{"rip-relative operand", shapeRipRelative},   {"short conditional branch", shapeConditional},
                        {"near conditional branch", shapeNearConditional}, {"relative call", shapeCall},
                        {"tail jump", shapeTailJump}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before[std::size(kInputs)];
    // Measured just ahead of each patch, since order matters: shapeTailJump jumps to
    // shapeRipRelative, which the first round redirected, so for 5 it gives 1005 here and not 45.
    for (std::size_t index = 0; index < std::size(kInputs); ++index) before[index] = c.function(kInputs[index]);

    void* reentry = nullptr;
    ASSERT_EQ(override::OverrideFunction(addressOf(c.function), reinterpret_cast<const void*>(marker), &reentry),
              override::kOverrideSuccess);
    ASSERT_NE(reentry, nullptr);
    auto original = reinterpret_cast<IntFunction>(reentry);
    for (std::size_t index = 0; index < std::size(kInputs); ++index) {
      EXPECT_EQ(c.function(kInputs[index]), 1000 + kInputs[index]) << "input " << kInputs[index];
      EXPECT_EQ(original(kInputs[index]), before[index]) << "input " << kInputs[index];
    }
  }
}

TEST(OverrideFunctionTest, RefusesProloguesThatCannotBeMovedAndLeavesThemUntouched) {
  struct Case {
    const char* name;
    IntFunction function;
    int error;
  };
  const Case cases[] = {{"returns within the patch", shapeTooShort, override::kOverrideErrorFunctionTooShort},
                        {"branch back into the moved bytes", shapeBranchIntoPatch, override::kOverrideErrorBranchIntoPatch},
                        {"jrcxz", shapeCountingBranch, override::kOverrideErrorUnmovable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before[std::size(kInputs)];
    for (std::size_t index = 0; index < std::size(kInputs); ++index) before[index] = c.function(kInputs[index]);
    unsigned char code[16];
    std::memcpy(code, addressOf(c.function), sizeof code);

    // Starts as a non-null address so that even writing null to it on a refusal would be noticed.
    void* reentry = &code;
    EXPECT_EQ(override::OverrideFunction(addressOf(c.function), reinterpret_cast<const void*>(marker), &reentry),
              c.error);
    EXPECT_EQ(reentry, &code) << "a refusal must not hand out a re-entry";
    EXPECT_EQ(std::memcmp(code, addressOf(c.function), sizeof code), 0);
    for (std::size_t index = 0; index < std::size(kInputs); ++index) {
      EXPECT_EQ(c.function(kInputs[index]), before[index]) << "input " << kInputs[index];
    }
  }
}

TEST(OverrideFunctionTest, RefusesNullArguments) {
  void* reentry = nullptr;
  EXPECT_EQ(override::OverrideFunction(nullptr, reinterpret_cast<const void*>(marker), &reentry),
            override::kOverrideErrorBadArgument);
  EXPECT_EQ(override::OverrideFunction(addressOf(shapeConditional), nullptr, &reentry),
            override::kOverrideErrorBadArgument);
  EXPECT_EQ(reentry, nullptr);
}

// A replacement is a bare function without captures, so it finds the original through a global,
// which has to be set before the patched function is next called.
CombineFunction gLibraryOriginal = nullptr;
int libraryReplacement(int a, int b) { return gLibraryOriginal(a, b) + 1000000; }

TEST(OverrideFunctionTest, PatchesAFunctionOfASharedLibrary) {
  const int expected = libraryCombine(12, 5);
  void* reentry = nullptr;
  ASSERT_EQ(override::OverrideFunction(reinterpret_cast<void*>(&libraryCombine),
                                       reinterpret_cast<const void*>(libraryReplacement), &reentry),
            override::kOverrideSuccess);
  gLibraryOriginal = reinterpret_cast<CombineFunction>(reentry);
  EXPECT_EQ(libraryCombine(12, 5), expected + 1000000);
  EXPECT_EQ(gLibraryOriginal(12, 5), expected);
}

CombineFunction gExecutableOriginal = nullptr;
int executableReplacement(int a, int b) { return -gExecutableOriginal(a, b); }

TEST(OverrideFunctionTest, PatchesAFunctionOfTheExecutable) {
  // Reading a volatile pointer makes the compiler call through it at run time. For (9, 4) the
  // original gives 261 - 52 + 13 = 222, and the patched function -222.
  CombineFunction volatile function = executableCombine;
  const int expected = function(9, 4);
  void* reentry = nullptr;
  ASSERT_EQ(override::OverrideFunction(reinterpret_cast<void*>(function),
                                       reinterpret_cast<const void*>(executableReplacement), &reentry),
            override::kOverrideSuccess);
  gExecutableOriginal = reinterpret_cast<CombineFunction>(reentry);
  EXPECT_EQ(function(9, 4), -expected);
  EXPECT_EQ(executableCombine(9, 4), -expected);
}

CombineFunction gFirstOriginal = nullptr;
CombineFunction gSecondOriginal = nullptr;
int firstReplacement(int a, int b) { return gFirstOriginal(a, b) + 10; }
int secondReplacement(int a, int b) { return gSecondOriginal(a, b) + 100; }

TEST(OverrideFunctionTest, PatchingTwiceChainsTheReplacements) {
  CombineFunction volatile function = executableTwice;
  const int expected = function(3, 8);
  void* reentry = nullptr;
  ASSERT_EQ(override::OverrideFunction(reinterpret_cast<void*>(function),
                                       reinterpret_cast<const void*>(firstReplacement), &reentry),
            override::kOverrideSuccess);
  gFirstOriginal = reinterpret_cast<CombineFunction>(reentry);
  // The start of the function already leads to firstReplacement, so this re-entry goes there and
  // not to the original. For (3, 8) the original gives 109, the first replacement 119 and both
  // together 219.
  ASSERT_EQ(override::OverrideFunction(reinterpret_cast<void*>(function),
                                       reinterpret_cast<const void*>(secondReplacement), &reentry),
            override::kOverrideSuccess);
  gSecondOriginal = reinterpret_cast<CombineFunction>(reentry);
  EXPECT_EQ(function(3, 8), expected + 110);
  EXPECT_EQ(gSecondOriginal(3, 8), expected + 10);
  EXPECT_EQ(gFirstOriginal(3, 8), expected);
}

}  // namespace
