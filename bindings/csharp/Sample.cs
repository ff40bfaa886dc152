// Lists an archive, extracts one entry and shows the error of a missing one.
//   mcs -out:sample.exe Sample.cs Arclha.cs
//   mono sample.exe ARCHIVE ENTRY OUTDIR
using System;

using Arclha;

public static class Sample {
    static int Fail(string what, int code) {
        Console.WriteLine("{0} failed: {1} {2}", what, code, Result.Name(code));
        return 1;
    }

    public static int Main(string[] args) {
        if (args.Length != 3) {
            Console.WriteLine("usage: sample ARCHIVE ENTRY OUTDIR");
            return 2;
        }
        IntPtr handle;
        int code = Api.ZipOpen(args[0], out handle, 0, IntPtr.Zero);
        if (code != Result.Ok) return Fail("ZipOpen", code);

        ushort count;
        code = Api.EntryCount(handle, out count);
        if (code != Result.Ok) return Fail("ZipGetInfo", code);
        Console.WriteLine("entries: {0}", count);
        for (ushort i = 0; i < count; ++i) {
            EntryInfo entry;
            code = Api.ReadEntry(handle, i, out entry);
            if (code != Result.Ok) return Fail("ZipGetFileInfo", code);
            Console.WriteLine("{0} {1} {2} {3}", entry.Path, entry.OriginalSize, entry.PackedSize,
                              entry.MethodName);
        }

        code = Api.ZipExtractFile(handle, args[1], 0, args[2], null, 0, null);
        if (code != Result.Ok) return Fail("ZipExtractFile", code);
        Console.WriteLine("extracted {0}", args[1]);

        code = Api.ZipExtractFile(handle, "no such entry", 0, args[2], null, 0, null);
        Console.WriteLine("missing entry: {0} {1}", code, Result.Name(code));

        code = Api.ZipClose(handle);
        return code == Result.Ok ? 0 : Fail("ZipClose", code);
    }
}
