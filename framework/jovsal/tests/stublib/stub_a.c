/* Test library A for the function-table tests: exports a shared name only. */
const char *jovstub_test_name(void)
{
    return "A";
}
