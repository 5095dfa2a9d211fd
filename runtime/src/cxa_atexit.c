/* C++ static objects with a destructor register it here, to be run at
   exit. A program on this target never exits: main returns into the
   start-up module's stop loop, and a reset starts it afresh. So nothing is
   kept, and every registration succeeds. */

/* What the compiler passes as the registering module; only its address is
   used. */
const void *const __dso_handle = 0;

int __cxa_atexit(void (*destructor)(void *), void *object, void *dso) {
    (void)destructor;
    (void)object;
    (void)dso;
    return 0;
}
