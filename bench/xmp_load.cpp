// Loads a module with the libxmp player library and releases it: the time a
// player needs merely to read a module, to compare the converter with.
//
//   xmp_load FILE

#include <cstdio>
#include <xmp.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("xmp_load FILE\n", stderr);
        return 1;
    }
    xmp_context context = xmp_create_context();
    const int result = xmp_load_module(context, argv[1]);
    if (result != 0) {
        std::fprintf(stderr, "xmp_load: %s: libxmp error %d\n", argv[1], result);
        xmp_free_context(context);
        return 1;
    }
    xmp_release_module(context);
    xmp_free_context(context);
    return 0;
}
