// Lists an archive, extracts one entry and shows the error of a missing one.
//   mcs -out:sample.exe Sample.cs Arclha.cs
//   mono sample.exe ARCHIVE ENTRY OUTDIR
using System;

using Arclha;

public static class Sample {
    public static int Main(string[] args) {
        if (args.Length != 3) {
            Console.WriteLine("usage: sample ARCHIVE ENTRY OUTDIR");
            return 2;
        }
        try {
            using (Archive archive = Archive.Open(args[0])) {
                Console.WriteLine("entries: {0}", archive.Count);
                foreach (EntryInfo entry in archive.Entries)
                    Console.WriteLine("{0} {1} {2} {3}", entry.Path, entry.OriginalSize,
                                      entry.PackedSize, entry.MethodName);

                archive.Extract(args[1], args[2]);
                Console.WriteLine("extracted {0}", args[1]);

                try {
                    archive.Extract("no such entry", args[2]);
                } catch (EntryNotFoundException error) {
                    Console.WriteLine("missing entry: {0} {1}", error.Code, error.CodeName);
                }
                archive.Close();
            }
            return 0;
        } catch (ArclhaException error) {
            Console.WriteLine("{0} failed: {1} {2}", error.Function, error.Code, error.CodeName);
            return 1;
        }
    }
}
