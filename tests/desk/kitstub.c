/* A stand-in for corvane-kit, built by the tests: writes its working folder and each of its
 * arguments, one a line, to $KIT_STUB_OUT (or kit-args.txt in its working folder), and ends.
 * A QT_XCB_GL_INTEGRATION in its environment is written as one more line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    char cwd[4096];
    const char *target = getenv("KIT_STUB_OUT");
    char temporary[4200];
    if (!target || !*target)
        target = "kit-args.txt";
    snprintf(temporary, sizeof temporary, "%s.tmp", target);
    FILE *out = fopen(temporary, "w");
    if (!out)
        return 1;
    fprintf(out, "%s\n", getcwd(cwd, sizeof cwd) ? cwd : "");
    for (int i = 1; i < argc; ++i)
        fprintf(out, "%s\n", argv[i]);
    if (getenv("QT_XCB_GL_INTEGRATION"))
        fprintf(out, "QT_XCB_GL_INTEGRATION=%s\n", getenv("QT_XCB_GL_INTEGRATION"));
    fclose(out);
    return rename(temporary, target) == 0 ? 0 : 1;
}
