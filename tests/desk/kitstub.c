/* A stand-in for corvane-kit, built by the tests: writes its working folder and each of its
 * arguments, one a line, to kit-args.txt in its working folder, and ends. */
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    char cwd[4096];
    FILE *out = fopen("kit-args.txt.tmp", "w");
    if (!out)
        return 1;
    fprintf(out, "%s\n", getcwd(cwd, sizeof cwd) ? cwd : "");
    for (int i = 1; i < argc; ++i)
        fprintf(out, "%s\n", argv[i]);
    fclose(out);
    return rename("kit-args.txt.tmp", "kit-args.txt") == 0 ? 0 : 1;
}
