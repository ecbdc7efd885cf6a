/* lwIP's system layer on Win32: semaphores and mailboxes on a critical
 * section with condition variables, mutexes as (recursive) critical
 * sections, threads through the C runtime, and the millisecond clock. */
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <stdlib.h>
#include <windows.h>

#include "lwip/err.h"
#include "lwip/sys.h"

/* count is read and changed only under cs; waiters sleep on cv until it is above zero. */
struct sys_sem {
  CRITICAL_SECTION cs;
  CONDITION_VARIABLE cv;
  unsigned count;
};

struct sys_mutex {
  CRITICAL_SECTION cs;
};

/* A ring of size slots: head indexes the oldest message and the next free slot is (head + count) %
   size, e.g. size 4, head 3, count 2 gives slot 1. */
struct sys_mbox {
  CRITICAL_SECTION cs;
  CONDITION_VARIABLE notEmpty;
  CONDITION_VARIABLE notFull;
  void** items;
  int size;
  int head;
  int count;
};

/* One process-wide critical section behind sys_arch_protect; Win32 critical sections are
   recursive, so nested protects from one thread do not deadlock. */
static CRITICAL_SECTION protect;

void sys_init(void) {
  InitializeCriticalSection(&protect);
}

/* GetTickCount wraps like the u32_t that lwIP's millisecond clock uses. */
u32_t sys_now(void) {
  return (u32_t)GetTickCount();
}

sys_prot_t sys_arch_protect(void) {
  EnterCriticalSection(&protect);
  return 0;
}

void sys_arch_unprotect(sys_prot_t pval) {
  (void)pval;
  LeaveCriticalSection(&protect);
}

/* Waits on cv until ready() or until `timeout` ms (0: no limit) have passed
 * since `start`; the caller holds cs. Returns the ms waited, or
 * SYS_ARCH_TIMEOUT. */
static u32_t waitUntil(CRITICAL_SECTION* cs, CONDITION_VARIABLE* cv, int (*ready)(void*), void* arg,
                       u32_t timeout) {
  /* The loop rechecks ready() after each wake because the sleep may end spuriously or another
     waiter may have taken the item. The remaining wait is recomputed from start: with timeout 100
     and 30 ms spent, it sleeps at most 70 ms. */
  ULONGLONG start = GetTickCount64();
  while (!ready(arg)) {
    DWORD wait = INFINITE;
    if (timeout != 0) {
      ULONGLONG spent = GetTickCount64() - start;
      if (spent >= timeout) return SYS_ARCH_TIMEOUT;
      wait = (DWORD)(timeout - spent);
    }
    SleepConditionVariableCS(cv, cs, wait);
  }
  return (u32_t)(GetTickCount64() - start);
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
  struct sys_sem* s = (struct sys_sem*)calloc(1, sizeof *s);
  if (!s) return ERR_MEM;
  InitializeCriticalSection(&s->cs);
  InitializeConditionVariable(&s->cv);
  s->count = count;
  *sem = s;
  return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
  struct sys_sem* s = *sem;
  EnterCriticalSection(&s->cs);
  /* Each signal adds one to count and wakes one waiter, which still has to find count > 0 under
     cs. */
  s->count++;
  LeaveCriticalSection(&s->cs);
  WakeConditionVariable(&s->cv);
}

static int semReady(void* arg) {
  return ((struct sys_sem*)arg)->count > 0;
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
  struct sys_sem* s = *sem;
  EnterCriticalSection(&s->cs);
  u32_t waited = waitUntil(&s->cs, &s->cv, semReady, s, timeout);
  /* The count is taken only when the wait succeeded; a timeout leaves it unchanged. */
  if (waited != SYS_ARCH_TIMEOUT) s->count--;
  LeaveCriticalSection(&s->cs);
  return waited;
}

void sys_sem_free(sys_sem_t* sem) {
  struct sys_sem* s = *sem;
  /* A null handle is allowed, and the caller's handle ends as NULL. */
  if (!s) return;
  DeleteCriticalSection(&s->cs);
  free(s);
  *sem = NULL;
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
  struct sys_mutex* m = (struct sys_mutex*)calloc(1, sizeof *m);
  if (!m) return ERR_MEM;
  InitializeCriticalSection(&m->cs);
  *mutex = m;
  return ERR_OK;
}

/* The same thread may lock again, and it must unlock as many times. */
void sys_mutex_lock(sys_mutex_t* mutex) {
  EnterCriticalSection(&(*mutex)->cs);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
  LeaveCriticalSection(&(*mutex)->cs);
}

void sys_mutex_free(sys_mutex_t* mutex) {
  struct sys_mutex* m = *mutex;
  if (!m) return;
  DeleteCriticalSection(&m->cs);
  free(m);
  *mutex = NULL;
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
  struct sys_mbox* b = (struct sys_mbox*)calloc(1, sizeof *b);
  if (!b) return ERR_MEM;
  /* A size of zero or less gives 128 slots. */
  b->size = size > 0 ? size : 128;
  b->items = (void**)calloc((size_t)b->size, sizeof(void*));
  if (!b->items) {
    free(b);
    return ERR_MEM;
  }
  InitializeCriticalSection(&b->cs);
  InitializeConditionVariable(&b->notEmpty);
  InitializeConditionVariable(&b->notFull);
  *mbox = b;
  return ERR_OK;
}

/* The caller holds cs and has checked that there is room. */
static void push(struct sys_mbox* b, void* msg) {
  b->items[(b->head + b->count) % b->size] = msg;
  b->count++;
  WakeConditionVariable(&b->notEmpty);
}

static int mboxHasRoom(void* arg) {
  struct sys_mbox* b = (struct sys_mbox*)arg;
  return b->count < b->size;
}

static int mboxHasItem(void* arg) {
  return ((struct sys_mbox*)arg)->count > 0;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
  struct sys_mbox* b = *mbox;
  EnterCriticalSection(&b->cs);
  /* No time limit: the post blocks until a fetch frees a slot. */
  waitUntil(&b->cs, &b->notFull, mboxHasRoom, b, 0);
  push(b, msg);
  LeaveCriticalSection(&b->cs);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
  struct sys_mbox* b = *mbox;
  err_t e = ERR_MEM;
  EnterCriticalSection(&b->cs);
  /* When full, the message is refused with ERR_MEM instead of waiting. */
  if (b->count < b->size) {
    push(b, msg);
    e = ERR_OK;
  }
  LeaveCriticalSection(&b->cs);
  return e;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
  return sys_mbox_trypost(mbox, msg);
}

/* The caller holds cs and count is above zero; waking notFull lets one blocked post go on. */
static void* pop(struct sys_mbox* b) {
  void* msg = b->items[b->head];
  b->head = (b->head + 1) % b->size;
  b->count--;
  WakeConditionVariable(&b->notFull);
  return msg;
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
  struct sys_mbox* b = *mbox;
  EnterCriticalSection(&b->cs);
  u32_t waited = waitUntil(&b->cs, &b->notEmpty, mboxHasItem, b, timeout);
  if (waited != SYS_ARCH_TIMEOUT) {
    void* m = pop(b);
    /* msg may be NULL, and the message is then dropped. */
    if (msg) *msg = m;
  }
  LeaveCriticalSection(&b->cs);
  return waited;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
  struct sys_mbox* b = *mbox;
  /* Returns 0 when a message was taken and SYS_MBOX_EMPTY otherwise, without waiting. */
  u32_t r = SYS_MBOX_EMPTY;
  EnterCriticalSection(&b->cs);
  if (b->count > 0) {
    void* m = pop(b);
    if (msg) *msg = m;
    r = 0;
  }
  LeaveCriticalSection(&b->cs);
  return r;
}

void sys_mbox_free(sys_mbox_t* mbox) {
  struct sys_mbox* b = *mbox;
  if (!b) return;
  DeleteCriticalSection(&b->cs);
  free(b->items);
  free(b);
  *mbox = NULL;
}

struct thread_start {
  lwip_thread_fn fn;
  void* arg;
};

static unsigned __stdcall threadMain(void* p) {
  /* The start block is copied and freed before fn runs, because sys_thread_new does not wait for
     the thread. */
  struct thread_start start = *(struct thread_start*)p;
  free(p);
  start.fn(start.arg);
  return 0;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn fn, void* arg, int stacksize,
                            int prio) {
  (void)name;
  (void)prio;
  struct thread_start* start = (struct thread_start*)malloc(sizeof *start);
  if (!start) return NULL;
  start->fn = fn;
  start->arg = arg;
  /* A stack size of zero or less asks for the default; name and prio are ignored. */
  uintptr_t h = _beginthreadex(NULL, stacksize > 0 ? (unsigned)stacksize : 0, threadMain, start, 0,
                               NULL);
  if (h == 0) {
    free(start);
    return NULL;
  }
  /* the thread runs for the rest of the process */
  CloseHandle((HANDLE)h);
  /* The returned value is a handle that has already been closed; NULL means failure. */
  return (sys_thread_t)h;
}
