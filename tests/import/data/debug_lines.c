/* A program for the debug-line checks: a function nothing calls ahead of
 * the others (deleted by -elim, so everything after it moves), and three
 * functions that share a long stretch of code (abstracted by -O). */
volatile int sink[8];

int never_called(int x)
{
    sink[7] = x * 3;
    return x + 7;
}

__attribute__((noinline)) int first(int x)
{
    sink[1] = x;
    sink[2] = sink[1] + 1;
    sink[3] = sink[2] ^ 0x55;
    sink[4] = sink[3] - sink[1];
    return x + 1;
}

__attribute__((noinline)) int second(int x)
{
    sink[1] = x;
    sink[2] = sink[1] + 1;
    sink[3] = sink[2] ^ 0x55;
    sink[4] = sink[3] - sink[1];
    return x + 2;
}

__attribute__((noinline)) int third(int x)
{
    sink[1] = x;
    sink[2] = sink[1] + 1;
    sink[3] = sink[2] ^ 0x55;
    sink[4] = sink[3] - sink[1];
    return x + 3;
}

int main(void)
{
    return first(1) + second(2) + third(3);
}
