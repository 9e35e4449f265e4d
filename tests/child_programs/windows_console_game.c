/* A Windows console program that the end-to-end tests run under Wine as the child's game. Given a
   first argument other than "-", it creates that file once it runs (so a test knows that Wine got as
   far as the program's own code); then it waits the seconds its second argument gives (600 when
   none). */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "-") != 0) {
        HANDLE marker = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (marker == INVALID_HANDLE_VALUE) return 2;
        CloseHandle(marker);
    }
    Sleep(argc > 2 ? (DWORD)atoi(argv[2]) * 1000u : 600u * 1000u);
    return 0;
}
