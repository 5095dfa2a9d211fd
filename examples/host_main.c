/* Runs an example program on the host: its main, compiled as
 * example_main, then the results it left, one hexadecimal word a line. The
 * tests compare these with what the program leaves in the simulator. */
#include <stdint.h>
#include <stdio.h>

int example_main(void);
extern volatile uint16_t results[];
extern const uint16_t result_count;

int main(void)
{
    unsigned i;
    example_main();
    for (i = 0; i < result_count; ++i)
        printf("%04x\n", (unsigned)results[i]);
    return 0;
}
