#ifndef FORMAT_H
#define FORMAT_H

#include <stdarg.h>
#include <stdint.h>

/* Receives each character a format call produces. */
typedef void (*emit_fn)(char c, void *context);

/* A small printf: %d %u %x %s %c and %%, with an optional width and a 0
 * flag for numbers. Gives the number of characters emitted. */
uint16_t format(emit_fn emit, void *context, const char *text, ...);
uint16_t vformat(emit_fn emit, void *context, const char *text, va_list args);

#endif
