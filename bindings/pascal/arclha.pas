{ arclha for Delphi and Free Pascal (in Delphi mode: fpc -Mdelphi).

  The library matches the target: Win32, the x86 arclha.dll, stdcall, under the decorated
  names it exports (_ZipOpen@16); Win64, the x64 arclha.dll under the plain names (x64 has one
  calling convention); elsewhere (UNIX) libarclha.so, the C convention, the plain names.
  Pointers (handles, LIST_* string-pointer items) take SizeOf(Pointer) bytes: 4 or 8.
  TArclhaArchive wraps the declarations and raises EArclhaError (Code, CodeName).

  Strings are ANSI (PAnsiChar) in the system code page. Integer types are the fixed-width
  ones (Int32, UInt32, UInt16): LongInt is 64 bits wide on some Delphi targets.
  A ProgressBlock given to ZipOpen or ZipCreate is used by every later call on that handle:
  keep it at its address until ZipClose. }
unit arclha;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

{ Only the 32-bit DLL has stdcall and decorated names. }
{$IFDEF MSWINDOWS}
  {$IFNDEF WIN64}
    {$DEFINE ARCLHA_DECORATED}
  {$ENDIF}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
  ArclhaLibrary = 'arclha.dll';
{$ELSE}
  ArclhaLibrary = 'libarclha.so';
{$ENDIF}

  { Result codes }
  ARCLHA_OK = 0;
  ARCLHA_ENTRY_NOT_FOUND = 2;
  ARCLHA_ACCESS_DENIED = 5;
  ARCLHA_NO_MEMORY = 8;
  ARCLHA_INVALID_DATA = 13;
  ARCLHA_WRITE_PROTECTED = 19;
  ARCLHA_NOT_READY = 21;
  ARCLHA_DATA_ERROR = 23;
  ARCLHA_SEEK_ERROR = 25;
  ARCLHA_NOT_DOS_DISK = 26;
  ARCLHA_WRITE_FAULT = 29;
  ARCLHA_LOCK_VIOLATION = 33;
  ARCLHA_READ_FAULT = 30;
  ARCLHA_GENERAL_FAILURE = 31;
  ARCLHA_DISK_FULL = 39;
  ARCLHA_INVALID_PASSWORD = 86;
  ARCLHA_INVALID_PARAMETER = 87;
  ARCLHA_SYSTEM_DISK_FULL = 112;
  ARCLHA_PATH_TOO_LONG = 206;
  ARCLHA_FILE_TOO_LARGE = 223;
  ARCLHA_OPERATION_ABORTED = 995;
  ARCLHA_SEEK_FAILED = -1;
  ARCLHA_BAD_ARCHIVE = -258;
  ARCLHA_NO_HANDLE = -262;
  ARCLHA_METHOD_NOT_SUPPORTED = -263;
  ARCLHA_CODEC_STALLED = -265;
  ARCLHA_NOT_AN_ARCHIVE = -266;
  ARCLHA_EXTRACT_LIMIT = -270;
  ARCLHA_ABORTED_BY_SIGNAL = -271;

  ARCLHA_PROGRESS_BLOCK_SIZE = 36;

  { Entry information record (ZipGetFileInfo class 18): byte offsets }
  ARCLHA_INFO_TOTAL_LENGTH = 0;
  ARCLHA_INFO_NAME = 2;
  ARCLHA_INFO_ORIGINAL_SIZE = 262;
  ARCLHA_INFO_METHOD = 266;
  ARCLHA_INFO_METHOD_DIGIT = 270;
  ARCLHA_INFO_ENCRYPTED = 274;
  ARCLHA_INFO_DOS_DATE = 275;
  ARCLHA_INFO_DOS_TIME = 277;
  ARCLHA_INFO_CRC = 279;
  ARCLHA_INFO_PACKED_SIZE = 283;
  ARCLHA_INFO_ATTRIBUTES = 287;
  ARCLHA_INFO_HEADER_VOLUME = 289;
  ARCLHA_INFO_HEADER_OFFSET = 291;
  ARCLHA_INFO_DATA_VOLUME = 295;
  ARCLHA_INFO_DATA_OFFSET = 297;
  ARCLHA_INFO_DIRECTORY = 301;
  ARCLHA_INFO_FIXED_SIZE = 302;
  ARCLHA_INFO_NAME_SIZE = 260;

  ARCLHA_OPEN_READ_WRITE = 2;

  { ZipGetInfo classes }
  ARCLHA_ARCHIVE_TYPE = 0;
  ARCLHA_ARCHIVE_ENTRY_COUNT = 1;
  ARCLHA_ARCHIVE_ORIGINAL_TOTAL = 2;
  ARCLHA_ARCHIVE_PACKED_TOTAL = 3;
  ARCLHA_ARCHIVE_COMMENT = 5;
  ARCLHA_ARCHIVE_RESERVED = 6;
  ARCLHA_ARCHIVE_EXTRA = 13;

  { ZipGetFileInfo and ZipSetFileInfo classes }
  ARCLHA_FILE_ORIGINAL_SIZE = 2;
  ARCLHA_FILE_PACKED_SIZE = 3;
  ARCLHA_FILE_COMMENT = 5;
  ARCLHA_FILE_NAME = 7;
  ARCLHA_FILE_DIRECTORY = 8;
  ARCLHA_FILE_TIME_DATE = 9;
  ARCLHA_FILE_METHOD = 10;
  ARCLHA_FILE_ENCRYPTED = 11;
  ARCLHA_FILE_INDEX = 12;
  ARCLHA_FILE_EXTRA = 13;
  ARCLHA_FILE_ATTRIBUTES = 14;
  ARCLHA_FILE_HEADER_VOLUME = 15;
  ARCLHA_FILE_DATA_VOLUME = 16;
  ARCLHA_FILE_DATA_OFFSET = 17;
  ARCLHA_FILE_RECORD = 18;
  ARCLHA_FILE_HAS_DIRECTORY = 19;
  ARCLHA_FILE_HEADER_LEVEL = 20;
  ARCLHA_FILE_METHOD_ID = 21;
  ARCLHA_FILE_OS_ID = 22;
  ARCLHA_FILE_UNIX_TIME = 23;

  { ZipCreate archive types }
  ARCLHA_TYPE_ARC = 1;
  ARCLHA_TYPE_PAK = 2;
  ARCLHA_TYPE_ZIP = 3;
  ARCLHA_TYPE_LHA = 4;
  ARCLHA_TYPE_NO_TRAILER = 5;

  { ZipAddFile methods }
  ARCLHA_METHOD_DEFAULT = 1;
  ARCLHA_METHOD_LH5 = 15;
  ARCLHA_METHOD_LH6 = 16;
  ARCLHA_METHOD_LH7 = 17;

  { LIST_* item kinds }
  ARCLHA_LIST_INT16 = 0;
  ARCLHA_LIST_INT32 = 1;
  ARCLHA_LIST_UINT32 = 2;
  ARCLHA_LIST_STRING_POINTER = 4;
  ARCLHA_LIST_UINT16 = 5;
  ARCLHA_LIST_INLINE_STRING = 8;

type
  TArclhaHandle = Pointer;
  PArclhaHandle = ^TArclhaHandle;
  PArclhaUInt16 = ^UInt16;
  PArclhaUInt32 = ^UInt32;

  { 36 bytes owned by the host: the library writes Total and Done, reads Cancel. }
  TArclhaProgressBlock = packed record
    Size: UInt32; { must be ARCLHA_PROGRESS_BLOCK_SIZE }
    Total: UInt32;
    Done: UInt32;
    Cancel: UInt32;
    Reserved: packed array[0..4] of UInt32;
  end;
  PArclhaProgressBlock = ^TArclhaProgressBlock;

  TArclhaBytes = array of Byte;

  { The fields of one class-18 record, read from its bytes by ArclhaParseRecord. }
  TArclhaEntryInfo = record
    Name: AnsiString;
    Directory: AnsiString;
    OriginalSize: UInt32;
    Method: UInt32;
    MethodDigit: UInt32;
    Encrypted: Boolean;
    DosDate: UInt16;
    DosTime: UInt16;
    Crc: UInt32;
    PackedSize: UInt32;
    Attributes: UInt16;
    HeaderVolume: UInt16;
    HeaderOffset: UInt32;
    DataVolume: UInt16;
    DataOffset: UInt32;
  end;

{ ---- Exports, in the order of include/arclha.h }

function ZipOpen(Path: PAnsiChar; OutHandle: PArclhaHandle; Mode: UInt32;
  Progress: PArclhaProgressBlock): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipOpen@16';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipOpen'; {$ENDIF}
function ZipClose(Handle: TArclhaHandle): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipClose@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipClose'; {$ENDIF}
function ZipGetInfo(Handle: TArclhaHandle; InfoClass: Int32; Buffer: Pointer;
  BufferSize: UInt16; OutSize: PArclhaUInt16): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipGetInfo@20';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipGetInfo'; {$ENDIF}
function ZipGetFileInfo(Handle: TArclhaHandle; Name, Directory: PAnsiChar; Index: UInt16;
  InfoClass: Int32; Buffer: Pointer; BufferSize: UInt16; OutSize: PArclhaUInt16): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipGetFileInfo@32';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipGetFileInfo'; {$ENDIF}
function ZipExtractFile(Handle: TArclhaHandle; Name: PAnsiChar; Index: UInt32;
  DestDirectory, DestName: PAnsiChar; UsePaths: UInt32; Password: PAnsiChar): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipExtractFile@28';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipExtractFile'; {$ENDIF}
function ZipCreate(Path: PAnsiChar; ArchiveType: Int32; OutHandle: PArclhaHandle;
  Progress: PArclhaProgressBlock): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipCreate@16';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipCreate'; {$ENDIF}
function ZipAddFile(Handle: TArclhaHandle; SourcePath, ArchivePath, StoredName: PAnsiChar;
  Method: UInt32; Password: PAnsiChar; Extra: Pointer; ExtraLength: UInt32): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipAddFile@32';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipAddFile'; {$ENDIF}
function ZipAddFileEx(Handle: TArclhaHandle; SourcePath, ArchivePath, StoredName: PAnsiChar;
  Method: UInt32; Password: PAnsiChar; Extra: Pointer; ExtraLength: UInt32;
  HeaderLevel: UInt32): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipAddFileEx@36';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipAddFileEx'; {$ENDIF}
function ZipAddDirEntry(Handle: TArclhaHandle; Folder, Unused: PAnsiChar; Reserved: UInt32;
  FindData: Pointer): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipAddDirEntry@20';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipAddDirEntry'; {$ENDIF}
function ZipDeleteFile(Handle: TArclhaHandle; Name: PAnsiChar; Index: UInt16): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipDeleteFile@12';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipDeleteFile'; {$ENDIF}
function ZipSetFileInfo(Handle: TArclhaHandle; Name, Directory: PAnsiChar; Index: UInt16;
  InfoClass: Int32; Buffer: Pointer; Length: UInt32): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipSetFileInfo@28';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipSetFileInfo'; {$ENDIF}
function ZipPack(Handle: TArclhaHandle): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_ZipPack@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'ZipPack'; {$ENDIF}

procedure LHA_SetMaxExtractSize(Value: Int32);
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LHA_SetMaxExtractSize@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LHA_SetMaxExtractSize'; {$ENDIF}
procedure LHA_SetAbortSignal(Value: UInt32);
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LHA_SetAbortSignal@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LHA_SetAbortSignal'; {$ENDIF}

function LIST_Malloc(Capacity, ItemSize: UInt32): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_Malloc@8';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_Malloc'; {$ENDIF}
function LIST_Realloc(List: Pointer; NewCapacity: UInt32): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_Realloc@8';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_Realloc'; {$ENDIF}
function LIST_Free(List: Pointer): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_Free@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_Free'; {$ENDIF}
function LIST_IsValid(List: Pointer): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_IsValid@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_IsValid'; {$ENDIF}
function LIST_GetCount(List: Pointer): UInt32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_GetCount@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_GetCount'; {$ENDIF}
function LIST_Insert(List: PPointer; Item: Pointer; Index: UInt32): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_Insert@12';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_Insert'; {$ENDIF}
function LIST_Append(List: PPointer; Item: Pointer): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_Append@8';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_Append'; {$ENDIF}
function LIST_New(List: PPointer): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_New@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_New'; {$ENDIF}
function LIST_Delete(List: Pointer; Index: UInt32): Int32;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_Delete@8';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_Delete'; {$ENDIF}
function LIST_GetFirstItem(List: Pointer): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_GetFirstItem@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_GetFirstItem'; {$ENDIF}
function LIST_GetNextItem(List: Pointer): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_GetNextItem@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_GetNextItem'; {$ENDIF}
function LIST_GetCurrentItem(List: Pointer): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_GetCurrentItem@4';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_GetCurrentItem'; {$ENDIF}
function LIST_SetCurrentItem(List: Pointer; Index: UInt32): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_SetCurrentItem@8';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_SetCurrentItem'; {$ENDIF}
function LIST_LFind(List: Pointer; Kind, FieldOffset: UInt32; Key: Pointer;
  ResultIndex: PArclhaUInt32): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_LFind@20';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_LFind'; {$ENDIF}
function LIST_BFind(List: Pointer; Kind, FieldOffset: UInt32; Key: Pointer;
  ResultIndex: PArclhaUInt32): Pointer;
  {$IFDEF ARCLHA_DECORATED} stdcall; external ArclhaLibrary name '_LIST_BFind@20';
  {$ELSE} cdecl; external ArclhaLibrary name 'LIST_BFind'; {$ENDIF}

{ ---- Helpers }

{ The header's name of a result code ('ARCLHA_NOT_AN_ARCHIVE'), or '' for a system code
  that it does not name. }
function ArclhaResultName(Code: Int32): AnsiString;
{ Little-endian numbers of a record, read byte by byte at Offset. }
function ArclhaReadU16(const Rec: TArclhaBytes; Offset: Integer): UInt16;
function ArclhaReadU32(const Rec: TArclhaBytes; Offset: Integer): UInt32;
{ The zero-terminated string at Offset, at most MaxLength bytes. }
function ArclhaReadString(const Rec: TArclhaBytes; Offset, MaxLength: Integer): AnsiString;
{ The fields of a class-18 record. }
function ArclhaParseRecord(const Rec: TArclhaBytes): TArclhaEntryInfo;
{ Reads the class-18 record of the entry at Index and parses it; returns the code. }
function ArclhaReadEntry(Handle: TArclhaHandle; Index: UInt16;
  out Info: TArclhaEntryInfo): Int32;
{ The number of entries of an open archive (0 on failure). }
function ArclhaEntryCount(Handle: TArclhaHandle): UInt16;
{ '-lh5-' for the method digit of a record. }
function ArclhaMethodName(MethodDigit: UInt32): AnsiString;

type
  { A nonzero result code: Code, CodeName (the header's name, '' for a system code it does
    not name) and FunctionName, the export that returned it. }
  EArclhaError = class(Exception)
  private
    FCode: Int32;
    FCodeName: AnsiString;
    FFunctionName: AnsiString;
  public
    constructor Create(ACode: Int32; const AFunctionName: AnsiString);
    property Code: Int32 read FCode;
    property CodeName: AnsiString read FCodeName;
    property FunctionName: AnsiString read FFunctionName;
  end;

  { No entry is stored under the name (code ARCLHA_ENTRY_NOT_FOUND), from every method that
    takes a stored name. }
  EArclhaEntryNotFound = class(EArclhaError)
  private
    FMember: AnsiString;
  public
    constructor Create(const AMember, AFunctionName: AnsiString);
    property Member: AnsiString read FMember;
  end;

  { An open archive; the destructor closes its handle without packing. Close packs an
    archive open for writing, then closes it, and raises on failure. }
  TArclhaArchive = class
  private
    FHandle: TArclhaHandle;
    FPath: AnsiString;
    FWritable: Boolean;
    function GetHandle: TArclhaHandle;
    procedure CheckIndex(Index: Integer);
  public
    { Opens an existing LHA archive, for changing it when Writable. Progress, when given,
      must stay at its address until the archive is freed. }
    constructor Open(const Path: AnsiString; Writable: Boolean = False;
      Progress: PArclhaProgressBlock = nil);
    { Creates a new, empty archive of ArchiveType, open for adding. }
    constructor CreateNew(const Path: AnsiString; ArchiveType: Int32 = ARCLHA_TYPE_LHA;
      Progress: PArclhaProgressBlock = nil);
    destructor Destroy; override;
    procedure Close;
    function Count: Integer;
    function Entry(Index: Integer): TArclhaEntryInfo;
    { The index of the first entry stored under Name; EArclhaEntryNotFound when none. }
    function IndexOf(const Name: AnsiString): Integer;
    function Contains(const Name: AnsiString): Boolean;
    procedure Extract(const Name, DestDirectory: AnsiString; const DestName: AnsiString = '';
      UsePaths: Boolean = False);
    procedure ExtractIndex(Index: Integer; const DestDirectory: AnsiString;
      const DestName: AnsiString = ''; UsePaths: Boolean = False);
    procedure Add(const Source: AnsiString; const Directory: AnsiString = '';
      const StoredName: AnsiString = '');
    procedure Delete(const Name: AnsiString);
    procedure Pack;
    property Handle: TArclhaHandle read GetHandle;
    property Path: AnsiString read FPath;
    property Writable: Boolean read FWritable;
  end;

{ Raises EArclhaError for a nonzero Code. }
procedure ArclhaCheck(Code: Int32; const FunctionName: AnsiString);

implementation

function ArclhaResultName(Code: Int32): AnsiString;
begin
  case Code of
    ARCLHA_OK: Result := 'ARCLHA_OK';
    ARCLHA_ENTRY_NOT_FOUND: Result := 'ARCLHA_ENTRY_NOT_FOUND';
    ARCLHA_ACCESS_DENIED: Result := 'ARCLHA_ACCESS_DENIED';
    ARCLHA_NO_MEMORY: Result := 'ARCLHA_NO_MEMORY';
    ARCLHA_INVALID_DATA: Result := 'ARCLHA_INVALID_DATA';
    ARCLHA_WRITE_PROTECTED: Result := 'ARCLHA_WRITE_PROTECTED';
    ARCLHA_NOT_READY: Result := 'ARCLHA_NOT_READY';
    ARCLHA_DATA_ERROR: Result := 'ARCLHA_DATA_ERROR';
    ARCLHA_SEEK_ERROR: Result := 'ARCLHA_SEEK_ERROR';
    ARCLHA_NOT_DOS_DISK: Result := 'ARCLHA_NOT_DOS_DISK';
    ARCLHA_WRITE_FAULT: Result := 'ARCLHA_WRITE_FAULT';
    ARCLHA_LOCK_VIOLATION: Result := 'ARCLHA_LOCK_VIOLATION';
    ARCLHA_READ_FAULT: Result := 'ARCLHA_READ_FAULT';
    ARCLHA_GENERAL_FAILURE: Result := 'ARCLHA_GENERAL_FAILURE';
    ARCLHA_DISK_FULL: Result := 'ARCLHA_DISK_FULL';
    ARCLHA_INVALID_PASSWORD: Result := 'ARCLHA_INVALID_PASSWORD';
    ARCLHA_INVALID_PARAMETER: Result := 'ARCLHA_INVALID_PARAMETER';
    ARCLHA_SYSTEM_DISK_FULL: Result := 'ARCLHA_SYSTEM_DISK_FULL';
    ARCLHA_PATH_TOO_LONG: Result := 'ARCLHA_PATH_TOO_LONG';
    ARCLHA_FILE_TOO_LARGE: Result := 'ARCLHA_FILE_TOO_LARGE';
    ARCLHA_OPERATION_ABORTED: Result := 'ARCLHA_OPERATION_ABORTED';
    ARCLHA_SEEK_FAILED: Result := 'ARCLHA_SEEK_FAILED';
    ARCLHA_BAD_ARCHIVE: Result := 'ARCLHA_BAD_ARCHIVE';
    ARCLHA_NO_HANDLE: Result := 'ARCLHA_NO_HANDLE';
    ARCLHA_METHOD_NOT_SUPPORTED: Result := 'ARCLHA_METHOD_NOT_SUPPORTED';
    ARCLHA_CODEC_STALLED: Result := 'ARCLHA_CODEC_STALLED';
    ARCLHA_NOT_AN_ARCHIVE: Result := 'ARCLHA_NOT_AN_ARCHIVE';
    ARCLHA_EXTRACT_LIMIT: Result := 'ARCLHA_EXTRACT_LIMIT';
    ARCLHA_ABORTED_BY_SIGNAL: Result := 'ARCLHA_ABORTED_BY_SIGNAL';
  else
    Result := '';
  end;
end;

function ArclhaReadU16(const Rec: TArclhaBytes; Offset: Integer): UInt16;
begin
  Result := UInt16(Rec[Offset]) or (UInt16(Rec[Offset + 1]) shl 8);
end;

function ArclhaReadU32(const Rec: TArclhaBytes; Offset: Integer): UInt32;
begin
  Result := UInt32(Rec[Offset]) or (UInt32(Rec[Offset + 1]) shl 8) or
    (UInt32(Rec[Offset + 2]) shl 16) or (UInt32(Rec[Offset + 3]) shl 24);
end;

function ArclhaReadString(const Rec: TArclhaBytes; Offset, MaxLength: Integer): AnsiString;
var
  Len: Integer;
begin
  Result := '';
  Len := 0;
  while (Len < MaxLength) and (Offset + Len < Length(Rec)) and (Rec[Offset + Len] <> 0) do
    Inc(Len);
  SetLength(Result, Len);
  if Len > 0 then
    Move(Rec[Offset], Result[1], Len);
end;

function ArclhaParseRecord(const Rec: TArclhaBytes): TArclhaEntryInfo;
var
  Total: Integer;
begin
  Total := ArclhaReadU16(Rec, ARCLHA_INFO_TOTAL_LENGTH);
  Result.Name := ArclhaReadString(Rec, ARCLHA_INFO_NAME, ARCLHA_INFO_NAME_SIZE);
  Result.Directory := '';
  if Total > ARCLHA_INFO_FIXED_SIZE then
    Result.Directory := ArclhaReadString(Rec, ARCLHA_INFO_DIRECTORY,
      Total - ARCLHA_INFO_FIXED_SIZE);
  Result.OriginalSize := ArclhaReadU32(Rec, ARCLHA_INFO_ORIGINAL_SIZE);
  Result.Method := ArclhaReadU32(Rec, ARCLHA_INFO_METHOD);
  Result.MethodDigit := ArclhaReadU32(Rec, ARCLHA_INFO_METHOD_DIGIT);
  Result.Encrypted := Rec[ARCLHA_INFO_ENCRYPTED] <> 0;
  Result.DosDate := ArclhaReadU16(Rec, ARCLHA_INFO_DOS_DATE);
  Result.DosTime := ArclhaReadU16(Rec, ARCLHA_INFO_DOS_TIME);
  Result.Crc := ArclhaReadU32(Rec, ARCLHA_INFO_CRC);
  Result.PackedSize := ArclhaReadU32(Rec, ARCLHA_INFO_PACKED_SIZE);
  Result.Attributes := ArclhaReadU16(Rec, ARCLHA_INFO_ATTRIBUTES);
  Result.HeaderVolume := ArclhaReadU16(Rec, ARCLHA_INFO_HEADER_VOLUME);
  Result.HeaderOffset := ArclhaReadU32(Rec, ARCLHA_INFO_HEADER_OFFSET);
  Result.DataVolume := ArclhaReadU16(Rec, ARCLHA_INFO_DATA_VOLUME);
  Result.DataOffset := ArclhaReadU32(Rec, ARCLHA_INFO_DATA_OFFSET);
end;

function ArclhaReadEntry(Handle: TArclhaHandle; Index: UInt16;
  out Info: TArclhaEntryInfo): Int32;
var
  Rec: TArclhaBytes;
begin
  { The record's length is a 16-bit number: the largest buffer holds any of them. }
  Rec := nil;
  SetLength(Rec, $FFFF);
  FillChar(Rec[0], Length(Rec), 0);
  Result := ZipGetFileInfo(Handle, nil, nil, Index, ARCLHA_FILE_RECORD, @Rec[0], $FFFF, nil);
  if Result = ARCLHA_OK then
    Info := ArclhaParseRecord(Rec)
  else
    Info := Default(TArclhaEntryInfo);
end;

function ArclhaEntryCount(Handle: TArclhaHandle): UInt16;
var
  Value: array[0..1] of Byte;
begin
  Value[0] := 0;
  Value[1] := 0;
  if ZipGetInfo(Handle, ARCLHA_ARCHIVE_ENTRY_COUNT, @Value[0], 2, nil) <> ARCLHA_OK then
    Result := 0
  else
    Result := UInt16(Value[0]) or (UInt16(Value[1]) shl 8);
end;

function ArclhaMethodName(MethodDigit: UInt32): AnsiString;
begin
  { The header stores the method's character as its distance from '0'. }
  Result := '-lh?-';
  if (MethodDigit + 48 > $20) and (MethodDigit + 48 < $7F) then
    Result[4] := AnsiChar(MethodDigit + 48);
end;

procedure ArclhaCheck(Code: Int32; const FunctionName: AnsiString);
begin
  if Code <> ARCLHA_OK then
    raise EArclhaError.Create(Code, FunctionName);
end;

{ '' for a nil PAnsiChar argument. }
function OrNil(const Value: AnsiString): PAnsiChar;
begin
  if Value = '' then
    Result := nil
  else
    Result := PAnsiChar(Value);
end;

constructor EArclhaError.Create(ACode: Int32; const AFunctionName: AnsiString);
var
  Name: AnsiString;
begin
  Name := ArclhaResultName(ACode);
  if Name = '' then
    inherited CreateFmt('%s returned %d (system error)', [string(AFunctionName), ACode])
  else
    inherited CreateFmt('%s returned %d (%s)', [string(AFunctionName), ACode, string(Name)]);
  FCode := ACode;
  FCodeName := Name;
  FFunctionName := AFunctionName;
end;

constructor EArclhaEntryNotFound.Create(const AMember, AFunctionName: AnsiString);
begin
  inherited Create(ARCLHA_ENTRY_NOT_FOUND, AFunctionName);
  FMember := AMember;
end;

constructor TArclhaArchive.Open(const Path: AnsiString; Writable: Boolean;
  Progress: PArclhaProgressBlock);
var
  Mode: UInt32;
begin
  inherited Create;
  FPath := Path;
  FWritable := Writable;
  Mode := 0;
  if Writable then
    Mode := ARCLHA_OPEN_READ_WRITE;
  FHandle := nil;
  ArclhaCheck(ZipOpen(PAnsiChar(Path), @FHandle, Mode, Progress), 'ZipOpen');
end;

constructor TArclhaArchive.CreateNew(const Path: AnsiString; ArchiveType: Int32;
  Progress: PArclhaProgressBlock);
begin
  inherited Create;
  FPath := Path;
  FWritable := True;
  FHandle := nil;
  ArclhaCheck(ZipCreate(PAnsiChar(Path), ArchiveType, @FHandle, Progress), 'ZipCreate');
end;

destructor TArclhaArchive.Destroy;
begin
  { Also reached when a constructor raised: the handle is nil then. }
  if FHandle <> nil then
    ZipClose(FHandle);
  FHandle := nil;
  inherited Destroy;
end;

procedure TArclhaArchive.Close;
var
  PackCode, CloseCode: Int32;
begin
  if FHandle = nil then
    Exit;
  PackCode := ARCLHA_OK;
  if FWritable then
    PackCode := ZipPack(FHandle);
  CloseCode := ZipClose(FHandle);
  FHandle := nil;
  ArclhaCheck(PackCode, 'ZipPack');
  ArclhaCheck(CloseCode, 'ZipClose');
end;

function TArclhaArchive.GetHandle: TArclhaHandle;
begin
  if FHandle = nil then
    raise Exception.Create('the archive is closed');
  Result := FHandle;
end;

procedure TArclhaArchive.CheckIndex(Index: Integer);
begin
  if (Index < 0) or (Index >= Count) then
    raise ERangeError.CreateFmt('no entry at index %d', [Index]);
end;

function TArclhaArchive.Count: Integer;
var
  Value: array[0..1] of Byte;
begin
  Value[0] := 0;
  Value[1] := 0;
  ArclhaCheck(ZipGetInfo(Handle, ARCLHA_ARCHIVE_ENTRY_COUNT, @Value[0], 2, nil), 'ZipGetInfo');
  Result := Integer(Value[0]) or (Integer(Value[1]) shl 8);
end;

function TArclhaArchive.Entry(Index: Integer): TArclhaEntryInfo;
begin
  CheckIndex(Index);
  ArclhaCheck(ArclhaReadEntry(Handle, UInt16(Index), Result), 'ZipGetFileInfo');
end;

function TArclhaArchive.IndexOf(const Name: AnsiString): Integer;
var
  Value: array[0..1] of Byte;
  Code: Int32;
begin
  Value[0] := 0;
  Value[1] := 0;
  Code := ZipGetFileInfo(Handle, PAnsiChar(Name), nil, 0, ARCLHA_FILE_INDEX, @Value[0], 2, nil);
  if Code = ARCLHA_INVALID_PARAMETER then
    raise EArclhaEntryNotFound.Create(Name, 'ZipGetFileInfo');
  ArclhaCheck(Code, 'ZipGetFileInfo');
  Result := Integer(Value[0]) or (Integer(Value[1]) shl 8);
end;

function TArclhaArchive.Contains(const Name: AnsiString): Boolean;
begin
  try
    IndexOf(Name);
    Result := True;
  except
    on EArclhaEntryNotFound do
      Result := False;
  end;
end;

procedure TArclhaArchive.Extract(const Name, DestDirectory: AnsiString;
  const DestName: AnsiString; UsePaths: Boolean);
begin
  ExtractIndex(IndexOf(Name), DestDirectory, DestName, UsePaths);
end;

procedure TArclhaArchive.ExtractIndex(Index: Integer; const DestDirectory: AnsiString;
  const DestName: AnsiString; UsePaths: Boolean);
begin
  CheckIndex(Index);
  ArclhaCheck(ZipExtractFile(Handle, nil, UInt32(Index), OrNil(DestDirectory),
    OrNil(DestName), UInt32(Ord(UsePaths)), nil), 'ZipExtractFile');
end;

procedure TArclhaArchive.Add(const Source: AnsiString; const Directory: AnsiString;
  const StoredName: AnsiString);
var
  Folder: AnsiString;
begin
  Folder := Directory;
  if (Folder <> '') and not (Folder[Length(Folder)] in ['\', '/']) then
    Folder := Folder + '\';
  ArclhaCheck(ZipAddFile(Handle, PAnsiChar(Source), OrNil(Folder), OrNil(StoredName),
    ARCLHA_METHOD_DEFAULT, nil, nil, 0), 'ZipAddFile');
end;

procedure TArclhaArchive.Delete(const Name: AnsiString);
begin
  ArclhaCheck(ZipDeleteFile(Handle, nil, UInt16(IndexOf(Name))), 'ZipDeleteFile');
end;

procedure TArclhaArchive.Pack;
begin
  ArclhaCheck(ZipPack(Handle), 'ZipPack');
end;

end.
