/* floor.c - the least a threaded search of a tree can cost on this machine:
 * open, read and close every file named in a list, with nothing scanned,
 * no walk and no output.  One thread per CPU the process may use takes the
 * next name with one atomic add; each thread opens and closes files in a
 * descriptor table of its own and with credentials of its own, as
 * hexpry32's workers do, so that what is left is the kernel's share alone.
 * bench/run times it at one CPU and at every CPU beside hexpry32 and rg.
 *
 *   floor LIST BLOCKSIZE
 *
 * LIST holds one path per line.  Prints the bytes read.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char **Names;
static long Count;
static size_t Block;
static atomic_long Next, Total;

static void own_tables(void)
{
    struct __user_cap_header_struct H = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct D[2];
    unshare(CLONE_FILES);
    if (syscall(SYS_capget, &H, D) == 0)
        syscall(SYS_capset, &H, D);
}

static void *reader(void *Arg)
{
    (void)Arg;
    own_tables();
    /* page aligned, so that reads land on a 64-byte boundary as
       hexpry32's do */
    char *Buf = aligned_alloc(4096, Block);
    long Sum = 0;
    if (Buf == NULL)
        return NULL;
    for (;;) {
        long I = atomic_fetch_add(&Next, 1);
        if (I >= Count)
            break;
        int Fd = open(Names[I], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0)
            continue;
        ssize_t N;
        while ((N = read(Fd, Buf, Block)) > 0)
            Sum += N;
        close(Fd);
    }
    free(Buf);
    atomic_fetch_add(&Total, Sum);
    return NULL;
}

int main(int Argc, char **Argv)
{
    if (Argc != 3) {
        fprintf(stderr, "usage: floor LIST BLOCKSIZE\n");
        return 2;
    }
    Block = strtoul(Argv[2], NULL, 10);
    FILE *F = fopen(Argv[1], "r");
    if (F == NULL || Block == 0) {
        perror(Argv[1]);
        return 2;
    }
    size_t Room = 1024;
    Names = malloc(Room * sizeof *Names);
    char *Line = NULL;
    size_t Cap = 0;
    ssize_t Len;
    while ((Len = getline(&Line, &Cap, F)) > 0) {
        if (Line[Len - 1] == '\n')
            Line[Len - 1] = '\0';
        if ((size_t)Count == Room)
            Names = realloc(Names, (Room *= 2) * sizeof *Names);
        Names[Count++] = strdup(Line);
    }
    fclose(F);

    cpu_set_t Set;
    int Threads = 1;
    if (sched_getaffinity(0, sizeof Set, &Set) == 0)
        Threads = CPU_COUNT(&Set);
    pthread_t *T = calloc((size_t)Threads, sizeof *T);
    int Started = 0;
    while (Started < Threads && pthread_create(&T[Started], NULL, reader, NULL) == 0)
        Started++;
    for (int I = 0; I < Started; I++)
        pthread_join(T[I], NULL);
    printf("%ld\n", (long)atomic_load(&Total));
    return 0;
}
