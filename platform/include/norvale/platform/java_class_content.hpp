#pragma once
// Whether a file holds classes that a Java virtual machine can load, read from the file itself as
// the machine reads it, whatever the file is named: a class file, or a zip archive (a jar) whose
// directory lists a class. The machine finds an archive's directory through the end record within
// its last 64 KiB and 22 bytes, whatever comes before the archive (a jar may follow a script), and
// passes over an end record that leads to no directory; so every end record there is followed.

namespace norvale::platform {

// Reads the regular file open at `fd` (for reading) with positioned reads that leave its offset
// alone. True for a class file (it begins with 0xCAFEBABE) and for a zip archive one of whose
// end records leads to a directory that names a ".class" entry; true also when that cannot be told
// cheaply (a directory of more than a few megabytes, a zip64 archive, a read that fails part way),
// so that only a file known to hold no classes reads false.
bool mayHoldJavaClasses(int fd);

}  // namespace norvale::platform
