// The kernel's file layer and CD-ROM functions through the built-in BIOS:
// the cdfile program boots from a disc with files in subdirectories, calls
// the file functions (handles, seeks, error numbers, wildcards, cd, the
// device table) and the CD-ROM ones (CdGetLbn, CdReadSector, CdGetStatus,
// an asynchronous read with its events), interpreted in karvo and natively
// in its title variant; both runs must print the same TTY lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_run.h"

namespace {

using namespace kernel_run;

class KernelCdFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a build without these programs
        // reports a skip instead of a failed boot.
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    }
};

TEST_F(KernelCdFile, file_calls_directories_and_cdrom_functions_give_the_documented_results) {
    // Error numbers after "errno" are hexadecimal, while _get_error prints decimal: errno 16 and
    // the 22 on the next line are the same value. Handles 0 and 1 are taken, so a first open gives
    // 2, and 14 more fill the table of 16. Sizes tie lines together: README.TXT has 34 bytes, so
    // seeking -2 from its end gives 32, and DATA1.BIN has 5000, so reading from 2000 gives 3000
    // bytes. Seeking past the end is allowed and the read there gives 0, but a seek before the
    // start fails. Changing a file on the disc means updating its listings, offsets and hash here.
    const std::vector<std::string> want = {
        "cd: _96_init gives 1",
        "file: open README.TXT;1 gives 2",
        "file: read 5 gives 5 \"Hello\"",
        "file: getc gives 32",
        "file: lseek 0 from start gives 0",
        "file: lseek 3 from here gives 3",
        "file: lseek -2 from the end gives 32",
        "file: read at size-2 gives 2, 2e 0a",
        "file: read at the end gives 0",
        "file: lseek type 7 gives -1, errno 16",
        "file: _get_error after it gives 22",
        "file: lseek before the start gives -1, errno 16",
        "file: lseek past the end gives 1000",
        "file: read past the end gives 0",
        "file: read length 0 gives -1, errno 16",
        "file: read to a bad pointer gives -1, errno 16",
        "file: write to the disc gives 0",
        "file: isatty on the disc file gives 0",
        "file: close gives 2",
        "file: close again gives -1, errno 9",
        "file: read closed gives -1, errno 9",
        "file: _get_error closed gives -1, errno 9",
        "file: getc 99 gives -1, errno 9",
        "file: open without version gives 2",
        "file: open READ?E.TXT gives 2",
        "file: open READ* gives -1, errno 2",
        "file: open MISSING.TXT gives -1, errno 2",
        "file: open a directory gives -1, errno 2",
        "file: open xyz:FOO gives -1, errno 13",
        "file: open without a device gives -1, errno 13",
        "file: open a bad pointer gives -1, errno 16",
        "file: open mode 0 gives -1, errno 16",
        "file: open tty2: gives -1, errno 6",
        "file: isatty 1 gives 1",
        "file: written to fd 1",
        "file: write to fd 1 gives 22",
        "",
        "file: putc to fd 1 gives 1",
        "file: ioctl on fd 1 gives 0",
        "file: ioctl 1234h on fd 1 gives -1, errno 16",
        "file: 14 handles opened, the next gives errno 18",
        "file: testdevice with no free handle gives 0",
        "file: DATA1 from 2000: 3000 bytes, fnv FBF67BD5",
        "list cdrom:\\*: CDFILE.EXE;1(10240) DATA1.BIN;1(5000) DATA2.BIN;1(300) README.TXT;1(34) SUB(2048) SYSTEM.CNF;1(67) ",
        "list cdrom:\\DATA*: DATA1.BIN;1(5000) DATA2.BIN;1(300) ",
        "list cdrom:\\DATA?.BIN: DATA1.BIN;1(5000) DATA2.BIN;1(300) ",
        "list cdrom:\\??????.TXT: README.TXT;1(34) ",
        "list cdrom:\\SUB\\*: DEEP(2048) INNER.TXT;1(11) ",
        "list cdrom:/SUB/DEEP/*: LEAF.TXT;1(10) ",
        "list cdrom:\\NOPE*: ",
        "file: SUB\\DEEP\\LEAF.TXT has \"deep leaf\"",
        "file: cd \\SUB gives 1",
        "file: open INNER.TXT there gives 2",
        "file: open DEEP\\LEAF.TXT there gives 2",
        "list cdrom:: DEEP(2048) INNER.TXT;1(11) ",
        "file: cd \\NOPE gives 0",
        "file: cd DEEP gives 1",
        "list cdrom:*: LEAF.TXT;1(10) ",
        "file: cd \\ gives 1",
        "file: open INNER.TXT at the root gives -1, errno 2",
        "file: cd on the card gives 0",
        "file: erase on the disc gives 0",
        "file: testdevice cdrom: gives 1",
        "file: testdevice bu10: gives 1",
        "file: testdevice bu20: gives 0",
        "file: testdevice tty: gives 1",
        "file: testdevice foo: gives 0",
        "        tty:    CONSOLE",
        "        cdrom:  CD-ROM",
        "        bu:     MEMORY CARD",
        "file: DelDrv bu gives 1",
        "file: open bu00: without it gives -1, errno 13",
        "file: AddMemCardDevice gives 1",
        "file: AddDrv pcx gives 1",
        "file: AddDrv pcx again gives 0",
        "file: AddDrv at a bad pointer gives 0",
        "file: open pcx:OK gives 2",
        "file: read pcx gives 9 \"pcx bytes\"",
        "file: close pcx gives 2",
        "file: open pcx:NO gives -1, errno 10",
        "file: DelDrv pcx gives 1",
        "file: testdevice pcx: gives 0",
        "cd: CdGetLbn matches firstfile: yes",
        "cd: CdGetLbn with the device matches: yes",
        "cd: CdGetLbn of a missing file gives -1",
        "cd: CdReadSector gives 2",
        "cd: the sectors match the file: yes",
        "cd: CdReadSector to a bad pointer gives -1",
        "cd: CdReadSector to an odd address gives -1",
        "cd: CdGetStatus gives 02",
        "cd: CdAsyncSeekL gives 1",
        "cd: seek done event: 1",
        "cd: CdAsyncReadSector gives 1",
        "cd: sector event: 1, done event: 1",
        "cd: the async sector matches: yes",
        "cd: CdAsyncGetStatus gives 1",
        "cd: status event: 1, status 02",
        "cd: CdAsyncReadSector to an odd address gives 0",
        "cd: CdAsyncGetStatus to a bad pointer gives 0",
        "cd: CdromGetInt5errCode gives 1",
    };
    // The comparison covers the whole vector, so an extra, missing or reordered line fails as
    // surely as a wrong value. A new check in the guest program needs its line added at the
    // matching place in the list, and its output must not vary between runs: the address checks
    // print "yes" instead of a sector number, which would shift with the disc layout.
    EXPECT_EQ(run_both_ways("cdfile"), want);
}

}  // namespace
