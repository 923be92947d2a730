/* A small program for the command starter's test: writes its first argument's text
 * ("started by <its own file name>") into the file named by its second argument. */
#include <stdio.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    FILE* out = fopen (argv[2], "w");

    if (out == NULL)
        return 1;

    fprintf (out, "%s\n", argv[1]);
    return fclose (out) == 0 ? 0 : 1;
}
