/*
 * nothreads - run a program in which no thread can be made, as under a
 * strict process limit or a policy that refuses them.
 *
 * usage: nothreads STACK-KIB PROGRAM [ARG...]
 *
 * Sets the stack limit to STACK-KIB, then installs a seccomp filter under
 * which clone3 is not there (ENOSYS, so the C library falls back to
 * clone) and clone fails with EAGAIN, as when the process may have no
 * more; then runs PROGRAM.  Exits with 77 where the system does not let
 * a process filter its own calls.
 */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define THIS_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define THIS_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define THIS_ARCH AUDIT_ARCH_I386
#endif

#ifndef __NR_clone3
#define __NR_clone3 435
#endif

int main(int argc, char **argv)
{
#ifdef THIS_ARCH
    struct sock_filter Filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog Prog = {(unsigned short)(sizeof Filter / sizeof Filter[0]), Filter};
    struct rlimit Stack;

    if (argc < 3) {
        fputs("usage: nothreads STACK-KIB PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    Stack.rlim_cur = Stack.rlim_max = (rlim_t)strtoul(argv[1], NULL, 10) << 10;
    if (setrlimit(RLIMIT_STACK, &Stack) != 0) {
        perror("nothreads: setrlimit");
        return 2;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Prog) != 0) {
        perror("nothreads: seccomp");
        return 77;
    }
    execv(argv[2], argv + 2);
    perror("nothreads: exec");
    return 2;
#else
    (void)argc;
    (void)argv;
    fputs("nothreads: no seccomp filter for this processor\n", stderr);
    return 77;
#endif
}
