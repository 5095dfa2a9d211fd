/* The formatter: every character goes out through the emit callback. */
#include "format.h"

static uint16_t emit_number(emit_fn emit, void *context, uint32_t value, uint16_t base, int negative, uint16_t width,
                            char pad)
{
    /* Filled lowest digit first and emitted backwards. A 32-bit value takes at most 10 decimal
       digits, plus a sign. */
    char digits[12];
    uint16_t count = 0, emitted = 0;
    /* Testing after the first round gives zero its single digit. */
    do {
        uint16_t d = (uint16_t)(value % base);
        digits[count++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0);
    if (negative)
        digits[count++] = '-';
    while (width > count) {
        emit(pad, context);
        --width;
        ++emitted;
    }
    while (count != 0) {
        emit(digits[--count], context);
        ++emitted;
    }
    return emitted;
}

uint16_t vformat(emit_fn emit, void *context, const char *text, va_list args)
{
    uint16_t emitted = 0;
    for (; *text != '\0'; ++text) {
        uint16_t width = 0;
        char pad = ' ';
        if (*text != '%') {
            emit(*text, context);
            ++emitted;
            continue;
        }
        ++text;
        /* The 0 is not skipped here; the width loop reads it as a leading zero, so 04 still gives
           4. */
        if (*text == '0')
            pad = '0';
        while (*text >= '0' && *text <= '9')
            width = (uint16_t)(width * 10 + (uint16_t)(*text++ - '0'));
        switch (*text) {
        case 'd': {
            int v = va_arg(args, int);
            int16_t s = (int16_t)v;
            /* Widening before the negation lets -32768 become 32768, which int16_t cannot hold. */
            emitted += emit_number(emit, context, s < 0 ? (uint32_t)(-(int32_t)s) : (uint32_t)s, 10, s < 0, width,
                                   pad);
            break;
        }
        case 'u':
            emitted += emit_number(emit, context, (uint16_t)va_arg(args, unsigned), 10, 0, width, pad);
            break;
        case 'x':
            emitted += emit_number(emit, context, (uint16_t)va_arg(args, unsigned), 16, 0, width, pad);
            break;
        case 's': {
            const char *s = va_arg(args, const char *);
            while (*s != '\0') {
                emit(*s++, context);
                ++emitted;
            }
            /* Strings and characters ignore width and pad. */
            break;
        }
        case 'c':
            emit((char)va_arg(args, int), context);
            ++emitted;
            break;
        case '\0':
            /* The text ended right after a %; going round the loop again would step past the
               terminator. */
            return emitted;
        default:
            /* Emits the character itself, which turns %% into one %. An unknown one takes no
               argument: %-3u comes out as -3u. */
            emit(*text, context);
            ++emitted;
        }
    }
    return emitted;
}

uint16_t format(emit_fn emit, void *context, const char *text, ...)
{
    va_list args;
    uint16_t n;
    va_start(args, text);
    /* args is indeterminate once vformat has read from it, so only va_end may follow. */
    n = vformat(emit, context, text, args);
    va_end(args);
    return n;
}
