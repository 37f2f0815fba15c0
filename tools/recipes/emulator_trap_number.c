/* Preloaded into 32-bit Wine under qemu-i386. The emulator leaves a signal's trap number at -1 and
   Wine derives the Windows exception code from it, so an access violation would arrive as an
   illegal instruction. No headers: a 64-bit machine need not have the 32-bit ones. */
enum { SIGILL = 4, SIGTRAP = 5, SIGBUS = 7, SIGFPE = 8, SIGSEGV = 11 };
enum { SA_SIGINFO = 4, SI_KERNEL = 0x80, FPE_INTDIV = 1 };
enum { SI_CODE_WORD = 2, TRAP_NUMBER_WORD = 17 }; /* in siginfo_t and ucontext_t */
#define RTLD_NEXT ((void*)-1)

typedef void (*Handler)(int signal, int* info, int* context);
struct Action {
    Handler handler;
    unsigned mask[32];
    int flags;
    void* restorer;
};
extern void* dlsym(void*, const char*);
extern int unsetenv(const char*);

static Handler wineHandlers[32];

static int trapNumber(int signal, int code) {
    switch (signal) {
    case SIGSEGV: return code == SI_KERNEL ? 13 : 14;
    case SIGILL: return 6;
    case SIGTRAP: return code == SI_KERNEL ? 3 : 1;
    case SIGFPE: return code == FPE_INTDIV ? 0 : 16;
    case SIGBUS: return 17;
    default: return -1;
    }
}

static void restoreTrapNumber(int signal, int* info, int* context) {
    if (context[TRAP_NUMBER_WORD] == -1) context[TRAP_NUMBER_WORD] = trapNumber(signal, info[SI_CODE_WORD]);
    wineHandlers[signal](signal, info, context);
}

int sigaction(int signal, const struct Action* action, struct Action* old) {
    int (*next)(int, const struct Action*, struct Action*) = dlsym(RTLD_NEXT, "sigaction");
    struct Action wrapped;
    if (action && (action->flags & SA_SIGINFO) && trapNumber(signal, 0) != -1) {
        wineHandlers[signal] = action->handler;
        wrapped = *action;
        wrapped.handler = restoreTrapNumber;
        action = &wrapped;
    }
    return next(signal, action, old);
}

/* The 64-bit programs that Wine starts must not inherit a 32-bit preload. */
__attribute__((constructor)) static void forgetPreload(void) { unsetenv("LD_PRELOAD"); }
