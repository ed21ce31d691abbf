// Stubs for the client libraries' functions, linked into the program only:
// the database, HTTP and TLS libraries and what they pull in are most of
// what a start loads, and no window needs them before a connection opens.
// The Unicode, Zstandard and time-zone libraries are reached the same way:
// a connect and its first statement need none of them.
// Each stub jumps through its slot; a slot first points at the stub's
// resolver, which loads the library, finds the function, fills the slot and
// jumps on. The argument registers (and %al, which a variadic call sets)
// are kept across the resolver, so any signature passes through.
//
// The stubs are hidden: were they in the program's dynamic symbol table,
// they would stand in for the libraries' calls to one another (libssl's to
// libcrypto, libcrypto's to itself), and those would come back into the
// resolver from inside the TLS set-up it runs, which waits on itself.
#if defined(__x86_64__) && defined(__linux__)

// ICU's versioned names (macros only).
#include <unicode/uvernum.h>

        // The slots, in the stubs' order: each stub adds its own.
        .data
        .balign 8
        .globl quarn_client_slots
        .hidden quarn_client_slots
        .type quarn_client_slots, @object
quarn_client_slots:

        .text

#define CLIENT_SYMBOL(lib, name) STUB name, __COUNTER__

        .macro STUB name, index
        .globl \name
        .hidden \name
        .type \name, @function
\name:
        jmp *quarn_client_slots+8*\index(%rip)
        .size \name, .-\name
quarn_client_first_\index:
        pushq $\index
        jmp quarn_client_resolve_and_jump
        .pushsection .data
        .quad quarn_client_first_\index
        .popsection
        .endm

#include "core/platform/client_symbols.h"

        .type quarn_client_resolve_and_jump, @function
quarn_client_resolve_and_jump:
        // The stack holds the index and the caller's return address.
        pushq %rdi
        pushq %rsi
        pushq %rdx
        pushq %rcx
        pushq %r8
        pushq %r9
        pushq %rax
        subq $136, %rsp
        movdqu %xmm0, 0(%rsp)
        movdqu %xmm1, 16(%rsp)
        movdqu %xmm2, 32(%rsp)
        movdqu %xmm3, 48(%rsp)
        movdqu %xmm4, 64(%rsp)
        movdqu %xmm5, 80(%rsp)
        movdqu %xmm6, 96(%rsp)
        movdqu %xmm7, 112(%rsp)
        movq 192(%rsp), %rdi
        leaq quarn_client_slots(%rip), %rsi
        call quarn_client_resolve@PLT
        movq %rax, %r11
        movdqu 0(%rsp), %xmm0
        movdqu 16(%rsp), %xmm1
        movdqu 32(%rsp), %xmm2
        movdqu 48(%rsp), %xmm3
        movdqu 64(%rsp), %xmm4
        movdqu 80(%rsp), %xmm5
        movdqu 96(%rsp), %xmm6
        movdqu 112(%rsp), %xmm7
        addq $136, %rsp
        popq %rax
        popq %r9
        popq %r8
        popq %rcx
        popq %rdx
        popq %rsi
        popq %rdi
        addq $8, %rsp
        jmp *%r11
        .size quarn_client_resolve_and_jump, .-quarn_client_resolve_and_jump

#endif

        .section .note.GNU-stack,"",@progbits
