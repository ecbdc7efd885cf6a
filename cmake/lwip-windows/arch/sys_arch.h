/* lwIP's system layer on Win32: the types behind semaphores, mutexes,
 * mailboxes and threads (see sys_arch.c). */
#ifndef TALLOX_LWIP_ARCH_SYS_ARCH_H
#define TALLOX_LWIP_ARCH_SYS_ARCH_H

#define SYS_MBOX_NULL NULL
#define SYS_SEM_NULL NULL

struct sys_sem;
typedef struct sys_sem* sys_sem_t;
/* A handle is valid only when the pointer to it and the handle it holds are both non-null; the
   _val forms test the handle value alone. Setting a handle invalid only nulls it and frees
   nothing. */
#define sys_sem_valid(sem) (((sem) != NULL) && (*(sem) != NULL))
#define sys_sem_valid_val(sem) ((sem) != NULL)
#define sys_sem_set_invalid(sem) \
  do {                           \
    if ((sem) != NULL) {         \
      *(sem) = NULL;             \
    }                            \
  } while (0)
#define sys_sem_set_invalid_val(sem) \
  do {                               \
    (sem) = NULL;                    \
  } while (0)

struct sys_mutex;
typedef struct sys_mutex* sys_mutex_t;
/* Mutexes and mailboxes reuse the semaphore macros: all three are pointers to opaque structs, with
   NULL meaning invalid. */
#define sys_mutex_valid(mutex) sys_sem_valid(mutex)
#define sys_mutex_set_invalid(mutex) sys_sem_set_invalid(mutex)

struct sys_mbox;
typedef struct sys_mbox* sys_mbox_t;
#define sys_mbox_valid(mbox) sys_sem_valid(mbox)
#define sys_mbox_valid_val(mbox) sys_sem_valid_val(mbox)
#define sys_mbox_set_invalid(mbox) sys_sem_set_invalid(mbox)
#define sys_mbox_set_invalid_val(mbox) sys_sem_set_invalid_val(mbox)

typedef void* sys_thread_t;
typedef int sys_prot_t;

#endif
