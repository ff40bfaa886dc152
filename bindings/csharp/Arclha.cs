// arclha for C#: P/Invoke declarations of include/arclha.h, with its records read from bytes.
//
// Which library, and how it is found: the one matching the process, by two nested classes of
// declarations. Win32, for a 32-bit process on Windows, names the x86 arclha.dll with the
// stdcall convention and the decorated names it exports ("_ZipOpen@16"). Native names
// "arclha" with the plain names: a 64-bit process on Windows resolves that to the x64
// arclha.dll (x64 has one calling convention), mono and .NET on Linux to libarclha.so by
// adding the "lib" prefix and the ".so" suffix, so no dllmap and no resolver are needed (put
// the x86/ or x64/ DLL beside the program, the library on LD_LIBRARY_PATH or the system's
// search path). The public methods of Api pick one class at run time (Api.UseDecorated); the
// runtime binds a P/Invoke only on its first call, so the other library is never looked for.
// Handles and pointers are IntPtr, 4 or 8 bytes as the process's pointers; the LIST_* items
// of kind ListStringPointer hold IntPtr.Size bytes each.
//
// Strings are ANSI (CharSet.Ansi): the system code page on Windows, UTF-8 under mono on Linux.
// Records are parsed byte by byte, little-endian; only ProgressBlock has a struct layout, and a
// block the library uses lives in unmanaged memory (Progress) because the library keeps its
// address from ZipOpen or ZipCreate until ZipClose.
using System;
using System.Runtime.InteropServices;

namespace Arclha {
    /// <summary>The result codes of include/arclha.h.</summary>
    public static class Result {
        public const int Ok = 0;
        public const int EntryNotFound = 2;
        public const int AccessDenied = 5;
        public const int NoMemory = 8;
        public const int InvalidData = 13;
        public const int WriteProtected = 19;
        public const int NotReady = 21;
        public const int DataError = 23;
        public const int SeekError = 25;
        public const int NotDosDisk = 26;
        public const int WriteFault = 29;
        public const int LockViolation = 33;
        public const int ReadFault = 30;
        public const int GeneralFailure = 31;
        public const int DiskFull = 39;
        public const int InvalidPassword = 86;
        public const int InvalidParameter = 87;
        public const int SystemDiskFull = 112;
        public const int PathTooLong = 206;
        public const int FileTooLarge = 223;
        public const int OperationAborted = 995;
        public const int SeekFailed = -1;
        public const int BadArchive = -258;
        public const int NoHandle = -262;
        public const int MethodNotSupported = -263;
        public const int CodecStalled = -265;
        public const int NotAnArchive = -266;
        public const int ExtractLimit = -270;
        public const int AbortedBySignal = -271;

        /// <summary>The header's name of a code ("ARCLHA_NOT_AN_ARCHIVE"), or null for a
        /// system code it does not name.</summary>
        public static string Name(int code) {
            switch (code) {
                case Ok:
                    return "ARCLHA_OK";
                case EntryNotFound:
                    return "ARCLHA_ENTRY_NOT_FOUND";
                case AccessDenied:
                    return "ARCLHA_ACCESS_DENIED";
                case NoMemory:
                    return "ARCLHA_NO_MEMORY";
                case InvalidData:
                    return "ARCLHA_INVALID_DATA";
                case WriteProtected:
                    return "ARCLHA_WRITE_PROTECTED";
                case NotReady:
                    return "ARCLHA_NOT_READY";
                case DataError:
                    return "ARCLHA_DATA_ERROR";
                case SeekError:
                    return "ARCLHA_SEEK_ERROR";
                case NotDosDisk:
                    return "ARCLHA_NOT_DOS_DISK";
                case WriteFault:
                    return "ARCLHA_WRITE_FAULT";
                case LockViolation:
                    return "ARCLHA_LOCK_VIOLATION";
                case ReadFault:
                    return "ARCLHA_READ_FAULT";
                case GeneralFailure:
                    return "ARCLHA_GENERAL_FAILURE";
                case DiskFull:
                    return "ARCLHA_DISK_FULL";
                case InvalidPassword:
                    return "ARCLHA_INVALID_PASSWORD";
                case InvalidParameter:
                    return "ARCLHA_INVALID_PARAMETER";
                case SystemDiskFull:
                    return "ARCLHA_SYSTEM_DISK_FULL";
                case PathTooLong:
                    return "ARCLHA_PATH_TOO_LONG";
                case FileTooLarge:
                    return "ARCLHA_FILE_TOO_LARGE";
                case OperationAborted:
                    return "ARCLHA_OPERATION_ABORTED";
                case SeekFailed:
                    return "ARCLHA_SEEK_FAILED";
                case BadArchive:
                    return "ARCLHA_BAD_ARCHIVE";
                case NoHandle:
                    return "ARCLHA_NO_HANDLE";
                case MethodNotSupported:
                    return "ARCLHA_METHOD_NOT_SUPPORTED";
                case CodecStalled:
                    return "ARCLHA_CODEC_STALLED";
                case NotAnArchive:
                    return "ARCLHA_NOT_AN_ARCHIVE";
                case ExtractLimit:
                    return "ARCLHA_EXTRACT_LIMIT";
                case AbortedBySignal:
                    return "ARCLHA_ABORTED_BY_SIGNAL";
                default:
                    return null;
            }
        }
    }

    /// <summary>Information classes, archive types and other numbers of the header.</summary>
    public static class Const {
        public const uint OpenReadWrite = 2;

        public const int ArchiveType = 0;
        public const int ArchiveEntryCount = 1;
        public const int ArchiveOriginalTotal = 2;
        public const int ArchivePackedTotal = 3;
        public const int ArchiveComment = 5;
        public const int ArchiveReserved = 6;
        public const int ArchiveExtra = 13;

        public const int FileOriginalSize = 2;
        public const int FilePackedSize = 3;
        public const int FileComment = 5;
        public const int FileName = 7;
        public const int FileDirectory = 8;
        public const int FileTimeDate = 9;
        public const int FileMethod = 10;
        public const int FileEncrypted = 11;
        public const int FileIndex = 12;
        public const int FileExtra = 13;
        public const int FileAttributes = 14;
        public const int FileHeaderVolume = 15;
        public const int FileDataVolume = 16;
        public const int FileDataOffset = 17;
        public const int FileRecord = 18;
        public const int FileHasDirectory = 19;
        public const int FileHeaderLevel = 20;
        public const int FileMethodId = 21;
        public const int FileOsId = 22;
        public const int FileUnixTime = 23;

        public const int TypeArc = 1;
        public const int TypePak = 2;
        public const int TypeZip = 3;
        public const int TypeLha = 4;
        public const int TypeNoTrailer = 5;

        public const uint MethodDefault = 1;
        public const uint MethodLh5 = 15;
        public const uint MethodLh6 = 16;
        public const uint MethodLh7 = 17;

        public const uint ListInt16 = 0;
        public const uint ListInt32 = 1;
        public const uint ListUInt32 = 2;
        public const uint ListStringPointer = 4;
        public const uint ListUInt16 = 5;
        public const uint ListInlineString = 8;
    }

    /// <summary>Byte offsets of the class-18 entry information record.</summary>
    public static class RecordOffset {
        public const int TotalLength = 0;
        public const int Name = 2;
        public const int OriginalSize = 262;
        public const int Method = 266;
        public const int MethodDigit = 270;
        public const int Encrypted = 274;
        public const int DosDate = 275;
        public const int DosTime = 277;
        public const int Crc = 279;
        public const int PackedSize = 283;
        public const int Attributes = 287;
        public const int HeaderVolume = 289;
        public const int HeaderOffset = 291;
        public const int DataVolume = 295;
        public const int DataOffset = 297;
        public const int Directory = 301;
        public const int FixedSize = 302;
        public const int NameSize = 260;
    }

    /// <summary>The 36-byte progress record, as the library lays it out.</summary>
    [StructLayout(LayoutKind.Explicit, Size = 36)]
    public struct ProgressBlock {
        public const int BlockSize = 36;
        [FieldOffset(0)]
        public uint Size;
        [FieldOffset(4)]
        public uint Total;
        [FieldOffset(8)]
        public uint Done;
        [FieldOffset(12)]
        public uint Cancel;
        [FieldOffset(16)]
        public uint Reserved0;
        [FieldOffset(20)]
        public uint Reserved1;
        [FieldOffset(24)]
        public uint Reserved2;
        [FieldOffset(28)]
        public uint Reserved3;
        [FieldOffset(32)]
        public uint Reserved4;
    }

    /// <summary>A ProgressBlock at a fixed unmanaged address, for ZipOpen and ZipCreate; dispose
    /// of it only after ZipClose.</summary>
    public sealed class Progress : IDisposable {
        public IntPtr Pointer { get; private set; }

        public Progress() {
            Pointer = Marshal.AllocHGlobal(ProgressBlock.BlockSize);
            Marshal.StructureToPtr(new ProgressBlock { Size = ProgressBlock.BlockSize }, Pointer,
                                   false);
        }

        /// <summary>A copy of the block as the library last wrote it.</summary>
        public ProgressBlock Read() => Marshal.PtrToStructure<ProgressBlock>(Pointer);

        /// <summary>Nonzero stops the running operation with OperationAborted.</summary>
        public void SetCancel(bool cancel) => Marshal.WriteInt32(Pointer, 12, cancel? 1: 0);

        public void Dispose() {
            if (Pointer != IntPtr.Zero) Marshal.FreeHGlobal(Pointer);
            Pointer = IntPtr.Zero;
        }
    }

    /// <summary>The fields of a class-18 entry information record.</summary>
    public sealed class EntryInfo {
        public string Name;
        public string Directory;
        public uint OriginalSize;
        public uint Method;
        public uint MethodDigit;
        public bool Encrypted;
        public ushort DosDate;
        public ushort DosTime;
        public uint Crc;
        public uint PackedSize;
        public ushort Attributes;
        public ushort HeaderVolume;
        public uint HeaderOffset;
        public ushort DataVolume;
        public uint DataOffset;

        /// <summary>The stored path: directory and name, as ZipExtractFile takes it.</summary>
        public string Path => Directory + Name;

        /// <summary>"-lh5-": the header keeps the method's character as its distance from
        /// '0'.</summary>
        public string MethodName {
            get {
                uint c = MethodDigit + 48;
                return "-lh" + (c > 0x20 && c < 0x7F ? ((char)c).ToString() : "?") + "-";
            }
        }

        public static ushort ReadU16(byte[] r, int at) => (ushort)(r[at] | r[at + 1] << 8);

        public static uint ReadU32(byte[] r, int at) => (uint)(r[at] | r[at + 1] << 8 |
                                                               r[at + 2] << 16 | r[at + 3] << 24);

        /// <summary>The zero-terminated ANSI string at an offset, at most max bytes, decoded as
        /// the marshaller encodes the strings it passes in.</summary>
        public static string ReadString(byte[] r, int at, int max) {
            int length = 0;
            while (length < max && at + length < r.Length && r[at + length] != 0) ++length;
            if (length == 0) return "";
            GCHandle pin = GCHandle.Alloc(r, GCHandleType.Pinned);
            try {
                return Marshal.PtrToStringAnsi(pin.AddrOfPinnedObject() + at, length);
            } finally {
                pin.Free();
            }
        }

        public static EntryInfo Parse(byte[] r) {
            int total = ReadU16(r, RecordOffset.TotalLength);
            return new EntryInfo {
                Name = ReadString(r, RecordOffset.Name, RecordOffset.NameSize),
                Directory = ReadString(r, RecordOffset.Directory,
                                       Math.Max(total - RecordOffset.FixedSize, 0)),
                OriginalSize = ReadU32(r, RecordOffset.OriginalSize),
                Method = ReadU32(r, RecordOffset.Method),
                MethodDigit = ReadU32(r, RecordOffset.MethodDigit),
                Encrypted = r[RecordOffset.Encrypted] != 0,
                DosDate = ReadU16(r, RecordOffset.DosDate),
                DosTime = ReadU16(r, RecordOffset.DosTime),
                Crc = ReadU32(r, RecordOffset.Crc),
                PackedSize = ReadU32(r, RecordOffset.PackedSize),
                Attributes = ReadU16(r, RecordOffset.Attributes),
                HeaderVolume = ReadU16(r, RecordOffset.HeaderVolume),
                HeaderOffset = ReadU32(r, RecordOffset.HeaderOffset),
                DataVolume = ReadU16(r, RecordOffset.DataVolume),
                DataOffset = ReadU32(r, RecordOffset.DataOffset),
            };
        }
    }

    /// <summary>The exports, in the order of include/arclha.h, and two helpers.</summary>
    public static class Api {
        public static readonly bool IsWindows =
            Environment.OSVersion.Platform == PlatformID.Win32NT;
        /// <summary>A 32-bit process on Windows: the x86 DLL, stdcall and decorated names.
        /// Everywhere else (the x64 DLL, libarclha.so) the plain names.</summary>
        public static readonly bool UseDecorated = IsWindows && IntPtr.Size == 4;

        /// <summary>The number of entries of an open archive.</summary>
        public static int EntryCount(IntPtr handle, out ushort count) {
            byte[] value = new byte[2];
            ushort size;
            int code = ZipGetInfo(handle, Const.ArchiveEntryCount, value, 2, out size);
            count = EntryInfo.ReadU16(value, 0);
            return code;
        }

        /// <summary>Reads and parses the class-18 record of the entry at an index.</summary>
        public static int ReadEntry(IntPtr handle, ushort index, out EntryInfo info) {
            // The record's length is a 16-bit number: the largest buffer holds any of them.
            byte[] record = new byte[0xFFFF];
            ushort size;
            int code = ZipGetFileInfo(handle, null, null, index, Const.FileRecord, record,
                                      (ushort)record.Length, out size);
            info = code == Result.Ok ? EntryInfo.Parse(record) : null;
            return code;
        }

        public static int ZipOpen(string path, out IntPtr handle, uint mode, IntPtr progress) =>
            UseDecorated ? Win32.ZipOpen(path, out handle, mode, progress)
                      : Native.ZipOpen(path, out handle, mode, progress);
        public static int ZipClose(IntPtr handle) => UseDecorated ? Win32.ZipClose(handle)
                                                               : Native.ZipClose(handle);
        public static int ZipGetInfo(IntPtr handle, int infoClass, byte[] buffer, ushort bufferSize,
                                     out ushort outSize) =>
            UseDecorated ? Win32.ZipGetInfo(handle, infoClass, buffer, bufferSize, out outSize)
                      : Native.ZipGetInfo(handle, infoClass, buffer, bufferSize, out outSize);
        public static int ZipGetFileInfo(IntPtr handle, string name, string directory, ushort index,
                                         int infoClass, byte[] buffer, ushort bufferSize,
                                         out ushort outSize) =>
            UseDecorated ? Win32.ZipGetFileInfo(handle, name, directory, index, infoClass, buffer,
                                             bufferSize, out outSize)
                      : Native.ZipGetFileInfo(handle, name, directory, index, infoClass, buffer,
                                              bufferSize, out outSize);
        public static int ZipExtractFile(IntPtr handle, string name, uint index,
                                         string destDirectory, string destName, uint usePaths,
                                         string password) =>
            UseDecorated ? Win32.ZipExtractFile(handle, name, index, destDirectory, destName, usePaths,
                                             password)
                      : Native.ZipExtractFile(handle, name, index, destDirectory, destName,
                                              usePaths, password);
        public static int ZipCreate(string path, int type, out IntPtr handle, IntPtr progress) =>
            UseDecorated ? Win32.ZipCreate(path, type, out handle, progress)
                      : Native.ZipCreate(path, type, out handle, progress);
        public static int ZipCreate(string path, int type, IntPtr noHandle, IntPtr progress) =>
            UseDecorated ? Win32.ZipCreate(path, type, noHandle, progress)
                      : Native.ZipCreate(path, type, noHandle, progress);
        public static int ZipAddFile(IntPtr handle, string sourcePath, string archivePath,
                                     string storedName, uint method, string password, byte[] extra,
                                     uint extraLength) =>
            UseDecorated ? Win32.ZipAddFile(handle, sourcePath, archivePath, storedName, method,
                                         password, extra, extraLength)
                      : Native.ZipAddFile(handle, sourcePath, archivePath, storedName, method,
                                          password, extra, extraLength);
        public static int ZipAddFileEx(IntPtr handle, string sourcePath, string archivePath,
                                       string storedName, uint method, string password,
                                       byte[] extra, uint extraLength, uint headerLevel) =>
            UseDecorated ? Win32.ZipAddFileEx(handle, sourcePath, archivePath, storedName, method,
                                           password, extra, extraLength, headerLevel)
                      : Native.ZipAddFileEx(handle, sourcePath, archivePath, storedName, method,
                                            password, extra, extraLength, headerLevel);
        public static int ZipAddDirEntry(IntPtr handle, string folder, string unused, uint reserved,
                                         byte[] findData) =>
            UseDecorated ? Win32.ZipAddDirEntry(handle, folder, unused, reserved, findData)
                      : Native.ZipAddDirEntry(handle, folder, unused, reserved, findData);
        public static int ZipDeleteFile(IntPtr handle, string name, ushort index) =>
            UseDecorated ? Win32.ZipDeleteFile(handle, name, index)
                      : Native.ZipDeleteFile(handle, name, index);
        public static int ZipSetFileInfo(IntPtr handle, string name, string directory, ushort index,
                                         int infoClass, byte[] buffer, uint length) =>
            UseDecorated
                ? Win32.ZipSetFileInfo(handle, name, directory, index, infoClass, buffer, length)
                : Native.ZipSetFileInfo(handle, name, directory, index, infoClass, buffer, length);
        public static int ZipPack(IntPtr handle) => UseDecorated ? Win32.ZipPack(handle)
                                                              : Native.ZipPack(handle);
        public static void LHA_SetMaxExtractSize(int value) {
            if (UseDecorated)
                Win32.LHA_SetMaxExtractSize(value);
            else
                Native.LHA_SetMaxExtractSize(value);
        }
        public static void LHA_SetAbortSignal(uint value) {
            if (UseDecorated)
                Win32.LHA_SetAbortSignal(value);
            else
                Native.LHA_SetAbortSignal(value);
        }
        public static IntPtr LIST_Malloc(uint capacity, uint itemSize) =>
            UseDecorated ? Win32.LIST_Malloc(capacity, itemSize)
                      : Native.LIST_Malloc(capacity, itemSize);
        public static IntPtr LIST_Realloc(IntPtr list, uint newCapacity) =>
            UseDecorated ? Win32.LIST_Realloc(list, newCapacity)
                      : Native.LIST_Realloc(list, newCapacity);
        public static int LIST_Free(IntPtr list) => UseDecorated ? Win32.LIST_Free(list)
                                                              : Native.LIST_Free(list);
        public static int LIST_IsValid(IntPtr list) => UseDecorated ? Win32.LIST_IsValid(list)
                                                                 : Native.LIST_IsValid(list);
        public static uint LIST_GetCount(IntPtr list) => UseDecorated ? Win32.LIST_GetCount(list)
                                                                   : Native.LIST_GetCount(list);
        public static int LIST_Insert(ref IntPtr list, IntPtr item,
                                      uint index) => UseDecorated
                                                         ? Win32.LIST_Insert(ref list, item, index)
                                                         : Native.LIST_Insert(ref list, item,
                                                                              index);
        public static int LIST_Append(ref IntPtr list,
                                      IntPtr item) => UseDecorated
                                                          ? Win32.LIST_Append(ref list, item)
                                                          : Native.LIST_Append(ref list, item);
        public static IntPtr LIST_New(ref IntPtr list) => UseDecorated ? Win32.LIST_New(ref list)
                                                                    : Native.LIST_New(ref list);
        public static int LIST_Delete(IntPtr list,
                                      uint index) => UseDecorated ? Win32.LIST_Delete(list, index)
                                                               : Native.LIST_Delete(list, index);
        public static IntPtr LIST_GetFirstItem(IntPtr list) => UseDecorated
                                                                   ? Win32.LIST_GetFirstItem(list)
                                                                   : Native.LIST_GetFirstItem(list);
        public static IntPtr LIST_GetNextItem(IntPtr list) => UseDecorated
                                                                  ? Win32.LIST_GetNextItem(list)
                                                                  : Native.LIST_GetNextItem(list);
        public static IntPtr LIST_GetCurrentItem(IntPtr list) =>
            UseDecorated ? Win32.LIST_GetCurrentItem(list) : Native.LIST_GetCurrentItem(list);
        public static IntPtr LIST_SetCurrentItem(IntPtr list, uint index) =>
            UseDecorated ? Win32.LIST_SetCurrentItem(list, index)
                      : Native.LIST_SetCurrentItem(list, index);
        public static IntPtr LIST_LFind(IntPtr list, uint kind, uint fieldOffset, IntPtr key,
                                        out uint resultIndex) =>
            UseDecorated ? Win32.LIST_LFind(list, kind, fieldOffset, key, out resultIndex)
                      : Native.LIST_LFind(list, kind, fieldOffset, key, out resultIndex);
        public static IntPtr LIST_BFind(IntPtr list, uint kind, uint fieldOffset, IntPtr key,
                                        out uint resultIndex) =>
            UseDecorated ? Win32.LIST_BFind(list, kind, fieldOffset, key, out resultIndex)
                      : Native.LIST_BFind(list, kind, fieldOffset, key, out resultIndex);

        private static class Win32 {
            private const string Library = "arclha.dll";
            private const CallingConvention Convention = CallingConvention.StdCall;
            private const CharSet Ansi = CharSet.Ansi;

            [DllImport(Library, EntryPoint = "_ZipOpen@16", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipOpen(string path, out IntPtr handle, uint mode,
                                               IntPtr progress);
            [DllImport(Library, EntryPoint = "_ZipClose@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipClose(IntPtr handle);
            [DllImport(Library, EntryPoint = "_ZipGetInfo@20", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipGetInfo(IntPtr handle, int infoClass,
                                                  [In, Out] byte[] buffer, ushort bufferSize,
                                                  out ushort outSize);
            [DllImport(Library, EntryPoint = "_ZipGetFileInfo@32", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipGetFileInfo(IntPtr handle, string name, string directory,
                                                      ushort index, int infoClass,
                                                      [In, Out] byte[] buffer, ushort bufferSize,
                                                      out ushort outSize);
            [DllImport(Library, EntryPoint = "_ZipExtractFile@28", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipExtractFile(IntPtr handle, string name, uint index,
                                                      string destDirectory, string destName,
                                                      uint usePaths, string password);
            [DllImport(Library, EntryPoint = "_ZipCreate@16", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipCreate(string path, int type, out IntPtr handle,
                                                 IntPtr progress);
            [DllImport(Library, EntryPoint = "_ZipCreate@16", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipCreate(string path, int type, IntPtr noHandle,
                                                 IntPtr progress);
            [DllImport(Library, EntryPoint = "_ZipAddFile@32", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipAddFile(IntPtr handle, string sourcePath,
                                                  string archivePath, string storedName,
                                                  uint method, string password, byte[] extra,
                                                  uint extraLength);
            [DllImport(Library, EntryPoint = "_ZipAddFileEx@36", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipAddFileEx(IntPtr handle, string sourcePath,
                                                    string archivePath, string storedName,
                                                    uint method, string password, byte[] extra,
                                                    uint extraLength, uint headerLevel);
            [DllImport(Library, EntryPoint = "_ZipAddDirEntry@20", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipAddDirEntry(IntPtr handle, string folder, string unused,
                                                      uint reserved, byte[] findData);
            [DllImport(Library, EntryPoint = "_ZipDeleteFile@12", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipDeleteFile(IntPtr handle, string name, ushort index);
            [DllImport(Library, EntryPoint = "_ZipSetFileInfo@28", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipSetFileInfo(IntPtr handle, string name, string directory,
                                                      ushort index, int infoClass, byte[] buffer,
                                                      uint length);
            [DllImport(Library, EntryPoint = "_ZipPack@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipPack(IntPtr handle);
            [DllImport(Library, EntryPoint = "_LHA_SetMaxExtractSize@4",
                       CallingConvention = Convention, CharSet = Ansi)]
            internal static extern void LHA_SetMaxExtractSize(int value);
            [DllImport(Library, EntryPoint = "_LHA_SetAbortSignal@4",
                       CallingConvention = Convention, CharSet = Ansi)]
            internal static extern void LHA_SetAbortSignal(uint value);
            [DllImport(Library, EntryPoint = "_LIST_Malloc@8", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_Malloc(uint capacity, uint itemSize);
            [DllImport(Library, EntryPoint = "_LIST_Realloc@8", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_Realloc(IntPtr list, uint newCapacity);
            [DllImport(Library, EntryPoint = "_LIST_Free@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Free(IntPtr list);
            [DllImport(Library, EntryPoint = "_LIST_IsValid@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_IsValid(IntPtr list);
            [DllImport(Library, EntryPoint = "_LIST_GetCount@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern uint LIST_GetCount(IntPtr list);
            [DllImport(Library, EntryPoint = "_LIST_Insert@12", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Insert(ref IntPtr list, IntPtr item, uint index);
            [DllImport(Library, EntryPoint = "_LIST_Append@8", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Append(ref IntPtr list, IntPtr item);
            [DllImport(Library, EntryPoint = "_LIST_New@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_New(ref IntPtr list);
            [DllImport(Library, EntryPoint = "_LIST_Delete@8", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Delete(IntPtr list, uint index);
            [DllImport(Library, EntryPoint = "_LIST_GetFirstItem@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_GetFirstItem(IntPtr list);
            [DllImport(Library, EntryPoint = "_LIST_GetNextItem@4", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_GetNextItem(IntPtr list);
            [DllImport(Library, EntryPoint = "_LIST_GetCurrentItem@4",
                       CallingConvention = Convention, CharSet = Ansi)]
            internal static extern IntPtr LIST_GetCurrentItem(IntPtr list);
            [DllImport(Library, EntryPoint = "_LIST_SetCurrentItem@8",
                       CallingConvention = Convention, CharSet = Ansi)]
            internal static extern IntPtr LIST_SetCurrentItem(IntPtr list, uint index);
            [DllImport(Library, EntryPoint = "_LIST_LFind@20", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_LFind(IntPtr list, uint kind, uint fieldOffset,
                                                     IntPtr key, out uint resultIndex);
            [DllImport(Library, EntryPoint = "_LIST_BFind@20", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_BFind(IntPtr list, uint kind, uint fieldOffset,
                                                     IntPtr key, out uint resultIndex);
        }

        private static class Native {
            private const string Library = "arclha";
            private const CallingConvention Convention = CallingConvention.Cdecl;
            private const CharSet Ansi = CharSet.Ansi;

            [DllImport(Library, EntryPoint = "ZipOpen", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipOpen(string path, out IntPtr handle, uint mode,
                                               IntPtr progress);
            [DllImport(Library, EntryPoint = "ZipClose", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipClose(IntPtr handle);
            [DllImport(Library, EntryPoint = "ZipGetInfo", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipGetInfo(IntPtr handle, int infoClass,
                                                  [In, Out] byte[] buffer, ushort bufferSize,
                                                  out ushort outSize);
            [DllImport(Library, EntryPoint = "ZipGetFileInfo", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipGetFileInfo(IntPtr handle, string name, string directory,
                                                      ushort index, int infoClass,
                                                      [In, Out] byte[] buffer, ushort bufferSize,
                                                      out ushort outSize);
            [DllImport(Library, EntryPoint = "ZipExtractFile", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipExtractFile(IntPtr handle, string name, uint index,
                                                      string destDirectory, string destName,
                                                      uint usePaths, string password);
            [DllImport(Library, EntryPoint = "ZipCreate", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipCreate(string path, int type, out IntPtr handle,
                                                 IntPtr progress);
            [DllImport(Library, EntryPoint = "ZipCreate", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipCreate(string path, int type, IntPtr noHandle,
                                                 IntPtr progress);
            [DllImport(Library, EntryPoint = "ZipAddFile", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipAddFile(IntPtr handle, string sourcePath,
                                                  string archivePath, string storedName,
                                                  uint method, string password, byte[] extra,
                                                  uint extraLength);
            [DllImport(Library, EntryPoint = "ZipAddFileEx", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipAddFileEx(IntPtr handle, string sourcePath,
                                                    string archivePath, string storedName,
                                                    uint method, string password, byte[] extra,
                                                    uint extraLength, uint headerLevel);
            [DllImport(Library, EntryPoint = "ZipAddDirEntry", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipAddDirEntry(IntPtr handle, string folder, string unused,
                                                      uint reserved, byte[] findData);
            [DllImport(Library, EntryPoint = "ZipDeleteFile", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipDeleteFile(IntPtr handle, string name, ushort index);
            [DllImport(Library, EntryPoint = "ZipSetFileInfo", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipSetFileInfo(IntPtr handle, string name, string directory,
                                                      ushort index, int infoClass, byte[] buffer,
                                                      uint length);
            [DllImport(Library, EntryPoint = "ZipPack", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int ZipPack(IntPtr handle);
            [DllImport(Library, EntryPoint = "LHA_SetMaxExtractSize",
                       CallingConvention = Convention, CharSet = Ansi)]
            internal static extern void LHA_SetMaxExtractSize(int value);
            [DllImport(Library, EntryPoint = "LHA_SetAbortSignal", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern void LHA_SetAbortSignal(uint value);
            [DllImport(Library, EntryPoint = "LIST_Malloc", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_Malloc(uint capacity, uint itemSize);
            [DllImport(Library, EntryPoint = "LIST_Realloc", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_Realloc(IntPtr list, uint newCapacity);
            [DllImport(Library, EntryPoint = "LIST_Free", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Free(IntPtr list);
            [DllImport(Library, EntryPoint = "LIST_IsValid", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_IsValid(IntPtr list);
            [DllImport(Library, EntryPoint = "LIST_GetCount", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern uint LIST_GetCount(IntPtr list);
            [DllImport(Library, EntryPoint = "LIST_Insert", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Insert(ref IntPtr list, IntPtr item, uint index);
            [DllImport(Library, EntryPoint = "LIST_Append", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Append(ref IntPtr list, IntPtr item);
            [DllImport(Library, EntryPoint = "LIST_New", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_New(ref IntPtr list);
            [DllImport(Library, EntryPoint = "LIST_Delete", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern int LIST_Delete(IntPtr list, uint index);
            [DllImport(Library, EntryPoint = "LIST_GetFirstItem", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_GetFirstItem(IntPtr list);
            [DllImport(Library, EntryPoint = "LIST_GetNextItem", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_GetNextItem(IntPtr list);
            [DllImport(Library, EntryPoint = "LIST_GetCurrentItem", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_GetCurrentItem(IntPtr list);
            [DllImport(Library, EntryPoint = "LIST_SetCurrentItem", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_SetCurrentItem(IntPtr list, uint index);
            [DllImport(Library, EntryPoint = "LIST_LFind", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_LFind(IntPtr list, uint kind, uint fieldOffset,
                                                     IntPtr key, out uint resultIndex);
            [DllImport(Library, EntryPoint = "LIST_BFind", CallingConvention = Convention,
                       CharSet = Ansi)]
            internal static extern IntPtr LIST_BFind(IntPtr list, uint kind, uint fieldOffset,
                                                     IntPtr key, out uint resultIndex);
        }
    }

    /// <summary>A nonzero result code: Code the number, CodeName the header's name (null for a
    /// system code it does not name), Function the export that returned it.</summary>
    public class ArclhaException : Exception {
        public int Code { get; }
        public string CodeName { get; }
        public string Function { get; }

        public ArclhaException(int code, string function)
            : base(string.Format("{0} returned {1} ({2})", function, code,
                                 Result.Name(code) ?? "system error")) {
            Code = code;
            CodeName = Result.Name(code);
            Function = function;
        }

        internal static void Check(int code, string function) {
            if (code != Result.Ok) throw new ArclhaException(code, function);
        }
    }

    /// <summary>No entry is stored under the name: EntryNotFound, from every call that takes
    /// a stored name.</summary>
    public sealed class EntryNotFoundException : ArclhaException {
        public string Member { get; }

        public EntryNotFoundException(string member, string function)
            : base(Result.EntryNotFound, function) {
            Member = member;
        }
    }

    /// <summary>An open archive over the declarations: every failure throws an
    /// ArclhaException. Dispose closes the handle without packing; call Pack first to complete
    /// changes (Close packs an archive open for writing, then closes).</summary>
    public sealed class Archive : IDisposable {
        private IntPtr handle;
        private Progress progress;
        public string Path { get; }
        public bool Writable { get; }

        private Archive(IntPtr handle, string path, bool writable, Progress progress) {
            this.handle = handle;
            this.progress = progress;
            Path = path;
            Writable = writable;
        }

        /// <summary>Opens an existing LHA archive, for changing it when writable. progress,
        /// when given, must outlive the archive (it is disposed of with it).</summary>
        public static Archive Open(string path, bool writable = false, Progress progress = null) {
            IntPtr h;
            ArclhaException.Check(Api.ZipOpen(path, out h, writable ? Const.OpenReadWrite : 0,
                                              progress?.Pointer ?? IntPtr.Zero),
                                  "ZipOpen");
            return new Archive(h, path, writable, progress);
        }

        /// <summary>Creates a new, empty archive of a Const.Type* type, open for adding.</summary>
        public static Archive Create(string path, int type = Const.TypeLha,
                                     Progress progress = null) {
            IntPtr h;
            ArclhaException.Check(
                Api.ZipCreate(path, type, out h, progress?.Pointer ?? IntPtr.Zero), "ZipCreate");
            return new Archive(h, path, true, progress);
        }

        private IntPtr Handle {
            get {
                if (handle == IntPtr.Zero) throw new ObjectDisposedException("Archive");
                return handle;
            }
        }

        public int Count {
            get {
                ushort count;
                ArclhaException.Check(Api.EntryCount(Handle, out count), "ZipGetInfo");
                return count;
            }
        }

        /// <summary>The entry at an index (ArgumentOutOfRangeException outside the
        /// archive).</summary>
        public EntryInfo this[int index] {
            get {
                CheckIndex(index);
                EntryInfo info;
                ArclhaException.Check(Api.ReadEntry(Handle, (ushort)index, out info),
                                      "ZipGetFileInfo");
                return info;
            }
        }

        public System.Collections.Generic.IEnumerable<EntryInfo> Entries {
            get {
                int count = Count;
                for (int i = 0; i < count; ++i) yield return this[i];
            }
        }

        /// <summary>The index of the first entry stored under name, compared as the library
        /// compares names; EntryNotFoundException when there is none.</summary>
        public int IndexOf(string name) {
            byte[] value = new byte[2];
            ushort size;
            int code = Api.ZipGetFileInfo(Handle, name, null, 0, Const.FileIndex, value, 2,
                                          out size);
            if (code == Result.InvalidParameter) throw new EntryNotFoundException(name,
                                                                                  "ZipGetFileInfo");
            ArclhaException.Check(code, "ZipGetFileInfo");
            return EntryInfo.ReadU16(value, 0);
        }

        public bool Contains(string name) {
            try {
                IndexOf(name);
                return true;
            } catch (EntryNotFoundException) {
                return false;
            }
        }

        /// <summary>Writes the entry stored under name into destDirectory, under destName or
        /// its own name; with usePaths below its stored directory, which must exist.</summary>
        public void Extract(string name, string destDirectory, string destName = null,
                            bool usePaths = false, string password = null) {
            Extract(IndexOf(name), destDirectory, destName, usePaths, password);
        }

        public void Extract(int index, string destDirectory, string destName = null,
                            bool usePaths = false, string password = null) {
            CheckIndex(index);
            ArclhaException.Check(Api.ZipExtractFile(Handle, null, (uint)index, destDirectory,
                                                     destName, usePaths ? 1u : 0u, password),
                                  "ZipExtractFile");
        }

        /// <summary>Adds the file source as a new entry: storedName (null: the file's name)
        /// below directory (null: none).</summary>
        public void Add(string source, string directory = null, string storedName = null,
                        uint method = Const.MethodDefault) {
            if (!string.IsNullOrEmpty(directory) && !directory.EndsWith("\\") &&
                !directory.EndsWith("/"))
                directory += "\\";
            ArclhaException.Check(Api.ZipAddFile(Handle, source, directory, storedName, method,
                                                 null, null, 0),
                                  "ZipAddFile");
        }

        /// <summary>Marks the entry stored under name deleted; Pack removes its bytes.</summary>
        public void Delete(string name) {
            ArclhaException.Check(Api.ZipDeleteFile(Handle, null, (ushort)IndexOf(name)),
                                  "ZipDeleteFile");
        }

        /// <summary>Rewrites the archive compactly: the changes are complete only after
        /// it.</summary>
        public void Pack() => ArclhaException.Check(Api.ZipPack(Handle), "ZipPack");

        /// <summary>Packs an archive open for writing, then closes the handle (freed whatever
        /// the result); throws when the pack or the write-back failed.</summary>
        public void Close() {
            if (handle == IntPtr.Zero) return;
            int packCode = Writable ? Api.ZipPack(handle) : Result.Ok;
            int closeCode = Release();
            ArclhaException.Check(packCode, "ZipPack");
            ArclhaException.Check(closeCode, "ZipClose");
        }

        public void Dispose() {
            Release();
            GC.SuppressFinalize(this);
        }

        ~Archive() {
            Release();
        }

        private int Release() {
            int code = Result.Ok;
            if (handle != IntPtr.Zero) {
                code = Api.ZipClose(handle);
                handle = IntPtr.Zero;
            }
            // The library used the block until ZipClose; it may go now.
            progress?.Dispose();
            progress = null;
            return code;
        }

        private void CheckIndex(int index) {
            if (index < 0 || index >= Count) throw new ArgumentOutOfRangeException("index");
        }
    }
}
