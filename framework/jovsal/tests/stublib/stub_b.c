/* Test library B for the function-table tests: the shared name and a symbol
 * that only B exports. */
const char *jovstub_test_name(void)
{
    return "B";
}

int jovstub_test_only_b(void)
{
    return 42;
}
