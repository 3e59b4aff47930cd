#pragma once
// Patching a function of the running process (x86-64): every later call of `original`, from any
// caller, reaches `replacement`, and `*reentry` is set to a trampoline that runs the original code.
// Patches are never removed.
//
// The first instructions of `original` are overwritten by a 5-byte jump; the instructions moved out
// of its way are copied into the trampoline, relocated where they refer to their own address
// (RIP-relative operands, relative calls and branches). A prologue that cannot be moved safely is
// refused and left untouched. Patch a function before other threads call it: the bytes are
// rewritten in place while they may be executing.

namespace override {

enum OverrideError : int {
  kOverrideSuccess = 0,
  kOverrideErrorBadArgument = 1,       // a null function or replacement
  kOverrideErrorUndecodable = 2,       // the prologue is not valid x86-64 code
  kOverrideErrorFunctionTooShort = 3,  // a return, jump or trap ends the function within the patch
  kOverrideErrorBranchIntoPatch = 4,   // a moved branch targets the moved bytes themselves
  kOverrideErrorUnmovable = 5,         // an instruction that depends on its address in an unrelocatable way
  kOverrideErrorOutOfRange = 6,        // a RIP-relative operand would not reach from the trampoline
  kOverrideErrorNoMemory = 7,          // no executable page near the function
  kOverrideErrorProtection = 8,        // the code's page cannot be made writable
};

// 0 (kOverrideSuccess) on success, one of OverrideError otherwise. `reentry` may be null.
int OverrideFunction(void* original, const void* replacement, void** reentry);

}  // namespace override
