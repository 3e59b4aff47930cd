// Functions whose first bytes take the shapes the patcher must relocate or refuse, written in
// assembly so that the compiler cannot change them. Each takes an int and returns an int.

asm(R"(
        .text

        .globl shapeTooShort
        .type shapeTooShort, @function
shapeTooShort:                  # returns before the jump would fit
        xorl %eax, %eax
        ret
        .size shapeTooShort, .-shapeTooShort

        .globl shapeBranchIntoPatch
        .type shapeBranchIntoPatch, @function
shapeBranchIntoPatch:           # a loop whose head lies in the moved bytes; returns 7
1:      decl %edi
        jg 1b
        movl $7, %eax
        ret
        .size shapeBranchIntoPatch, .-shapeBranchIntoPatch

        .globl shapeCountingBranch
        .type shapeCountingBranch, @function
shapeCountingBranch:            # jrcxz has no inverted form; returns 2 for 0, else 1
        movq %rdi, %rcx
        jrcxz 1f
        movl $1, %eax
        ret
1:      movl $2, %eax
        ret
        .size shapeCountingBranch, .-shapeCountingBranch

        .globl shapeRipRelative
        .type shapeRipRelative, @function
shapeRipRelative:               # returns 40 + the argument, the 40 read relative to rip
        movl shapeValue(%rip), %eax
        addl %edi, %eax
        ret
        .size shapeRipRelative, .-shapeRipRelative

        .globl shapeConditional
        .type shapeConditional, @function
shapeConditional:               # a short jz out of the moved bytes; returns 2 for 0, else 1
        testl %edi, %edi
        jz 1f
        movl $1, %eax
        ret
1:      movl $2, %eax
        ret
        .size shapeConditional, .-shapeConditional

        .globl shapeNearConditional
        .type shapeNearConditional, @function
shapeNearConditional:           # a jnz with a 32-bit displacement; returns 3 for 0, else 4
        testl %edi, %edi
        .byte 0x0f, 0x85
        .long 2f - (. + 4)
        movl $3, %eax
        ret
2:      movl $4, %eax
        ret
        .size shapeNearConditional, .-shapeNearConditional

        .globl shapeCall
        .type shapeCall, @function
shapeCall:                      # a relative call first; returns 100 + the argument
        call shapeHundred
        addl %edi, %eax
        ret
        .size shapeCall, .-shapeCall

        .type shapeHundred, @function
shapeHundred:
        movl $100, %eax
        ret
        .size shapeHundred, .-shapeHundred

        .globl shapeTailJump
        .type shapeTailJump, @function
shapeTailJump:                  # only a 5-byte jump elsewhere; returns 40 + the argument
        .byte 0xe9
        .long shapeRipRelative - (. + 4)
        .size shapeTailJump, .-shapeTailJump
        int3
        int3

        .section .rodata
        .align 4
shapeValue:
        .long 40

        .text
)");
