-- The rules of the disk and registry scans, compiled into dedazada.db at build time (data/CMakeLists.txt).
--
-- Each rule is written once and expanded to the Windows versions and widths it fits, through the temporary
-- table "platforms". The program reads rows in the order they are inserted here, so the order below is the
-- order in which the workers walk the rules.
--
-- Ground rules for every disk rule:
--   * a rule never points at a folder that can hold the user's own documents;
--   * a whole-tree rule (clean_all_flag 1) only points at a folder that is junk by definition;
--   * at most one %VARIABLE% per path, only variables that every installation of that version sets, and always
--     a literal folder after it: should the variable ever be unset, the path can then never shrink to the
--     program's folder or a drive root;
--   * the scan deletes files only, never folders, so special folders (for example %TEMP%\Low with its own
--     integrity label) keep existing even when their files go.
-- Ground rules for every registry rule:
--   * the clean deletes values only; checks 4, 7 and 8 report subkeys, which it cannot delete;
--   * keys are written in the long root form, so the guard of check 8 against whole SOFTWARE keys holds;
--   * no rule reads the 32-bit copy (Wow6432Node) of a key whose entries are tested as file paths and then
--     deleted: 32-bit software writes "system32" there for files that live in SysWOW64, and the scan, which
--     runs without file-system redirection, would take those entries for stale.

PRAGMA foreign_keys = OFF;
BEGIN;

CREATE TABLE disk_scan_info (
    platform_id    INTEGER NOT NULL,
    platform_name  TEXT    NOT NULL,
    platform_cpu   INTEGER NOT NULL,
    desc_cn        TEXT    NOT NULL,
    desc_en        TEXT    NOT NULL,
    trash_path     TEXT    NOT NULL,
    ext_name       TEXT    NOT NULL,
    clean_all_flag INTEGER NOT NULL
);

CREATE TABLE reg_scan_info (
    platform_id   INTEGER NOT NULL,
    platform_name TEXT    NOT NULL,
    platform_cpu  INTEGER NOT NULL,
    err_type      INTEGER NOT NULL,
    desc_cn       TEXT    NOT NULL,
    desc_en       TEXT    NOT NULL,
    reg_path      TEXT    NOT NULL
);

-- The twelve platform / width pairs the program knows. XP x64 reports version 5.2, hence 52.
CREATE TEMP TABLE platforms (platform_id INTEGER, platform_cpu INTEGER, platform_name TEXT);
INSERT INTO platforms VALUES
    (51, 0, 'Windows XP'),
    (52, 1, 'Windows XP x64'),
    (60, 0, 'Windows Vista'),
    (60, 1, 'Windows Vista x64'),
    (61, 0, 'Windows 7'),
    (61, 1, 'Windows 7 x64'),
    (62, 0, 'Windows 8'),
    (62, 1, 'Windows 8 x64'),
    (63, 0, 'Windows 8.1'),
    (63, 1, 'Windows 8.1 x64'),
    (100, 0, 'Windows 10'),
    (100, 1, 'Windows 10 x64');

-- =========================================================================================================
-- Disk rules
-- =========================================================================================================

-- XP: the user's temporary folder in XP's profile layout. Temporary by definition; files in use fail to
-- delete and stay. (XP has no %LOCALAPPDATA%; %TEMP% alone could collapse to the current folder.)
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '用户临时文件', 'User temporary files',
       '%USERPROFILE%\Local Settings\Temp', '*', 1
FROM platforms WHERE platform_id IN (51, 52);

-- Vista+: the user's temporary folder (the default %TEMP% of every Vista+ profile).
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '用户临时文件', 'User temporary files',
       '%LOCALAPPDATA%\Temp', '*', 1
FROM platforms WHERE platform_id >= 60;

-- All: Windows' own temporary folder. Temporary by definition.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统临时文件', 'Windows temporary files',
       '%SystemRoot%\Temp', '*', 1
FROM platforms;

-- All: prefetch traces, rebuilt by Windows as programs start. Only *.pf: Layout.ini, the *.db files and the
-- ReadyBoot folder do not match and are neither listed nor entered.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '预读文件', 'Prefetch files',
       '%SystemRoot%\Prefetch', '*.pf', 0
FROM platforms;

-- XP: Dr Watson's crash log and its last user-mode dump, both rewritten at every crash.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统错误报告日志', 'Error reporting logs',
       '%ALLUSERSPROFILE%\Application Data\Microsoft\Dr Watson', '*.log;user.dmp', 0
FROM platforms WHERE platform_id IN (51, 52);

-- Vista+: Windows Error Reporting's machine-wide queue and archive. Reports that were sent or are waiting to
-- be sent; Windows keeps nothing else there.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统错误报告队列', 'Error report queue',
       '%ProgramData%\Microsoft\Windows\WER\ReportQueue', '*', 1
FROM platforms WHERE platform_id >= 60;
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统错误报告存档', 'Error report archive',
       '%ProgramData%\Microsoft\Windows\WER\ReportArchive', '*', 1
FROM platforms WHERE platform_id >= 60;

-- Vista+: the same two folders of the user.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '用户错误报告队列', 'User error report queue',
       '%LOCALAPPDATA%\Microsoft\Windows\WER\ReportQueue', '*', 1
FROM platforms WHERE platform_id >= 60;
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '用户错误报告存档', 'User error report archive',
       '%LOCALAPPDATA%\Microsoft\Windows\WER\ReportArchive', '*', 1
FROM platforms WHERE platform_id >= 60;

-- All: kernel mini dumps. Kept narrow on purpose: only *.dmp in the Minidump folder; the full MEMORY.DMP in
-- the Windows folder is left alone as the one complete record of a system crash.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统小内存转储', 'System mini dumps',
       '%SystemRoot%\Minidump', '*.dmp', 0
FROM platforms;

-- Vista+: user-mode crash dumps that Windows Error Reporting keeps locally (the folder exists from Vista SP1;
-- where it does not, the rule finds nothing).
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '程序崩溃转储', 'Program crash dumps',
       '%LOCALAPPDATA%\CrashDumps', '*.dmp', 0
FROM platforms WHERE platform_id >= 60;

-- Vista+: Explorer's thumbnail caches, rebuilt on demand. Only thumbcache*.db: the icon cache and the other
-- files of that folder stay. (XP keeps a Thumbs.db in each folder: no folder to point a rule at.)
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '缩略图缓存', 'Thumbnail cache',
       '%LOCALAPPDATA%\Microsoft\Windows\Explorer', 'thumbcache*.db', 0
FROM platforms WHERE platform_id >= 60;

-- The system browser's cache. Each rule points at the cache folder itself, never at its parent: the parent
-- also holds the mail client's secure attachment folders (OLK*, Content.Outlook), where an attachment the
-- user edited and saved may be the only copy.

-- XP: the cache in XP's profile layout. Cookies and history live in other folders.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存', 'Browser cache',
       '%USERPROFILE%\Local Settings\Temporary Internet Files\Content.IE5', '*', 1
FROM platforms WHERE platform_id IN (51, 52);

-- Vista and 7: the cache in its Vista+ place, and the cache of pages opened in protected mode.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存', 'Browser cache',
       '%LOCALAPPDATA%\Microsoft\Windows\Temporary Internet Files\Content.IE5', '*', 1
FROM platforms WHERE platform_id IN (60, 61);
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存(保护模式)', 'Browser cache (protected mode)',
       '%LOCALAPPDATA%\Microsoft\Windows\Temporary Internet Files\Low\Content.IE5', '*', 1
FROM platforms WHERE platform_id IN (60, 61);

-- 8+: the same two caches in their 8+ place. Never the neighbouring WebCache folder: that is the database of
-- history and cookies.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存', 'Browser cache',
       '%LOCALAPPDATA%\Microsoft\Windows\INetCache\IE', '*', 1
FROM platforms WHERE platform_id >= 62;
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存(保护模式)', 'Browser cache (protected mode)',
       '%LOCALAPPDATA%\Microsoft\Windows\INetCache\Low\IE', '*', 1
FROM platforms WHERE platform_id >= 62;

-- All: update packages already downloaded by Windows Update, fetched again when needed. Only the Download
-- folder: DataStore (the update history) and catroot2 are left alone.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统更新下载缓存', 'Windows Update download cache',
       '%SystemRoot%\SoftwareDistribution\Download', '*', 1
FROM platforms;

-- Vista+: component servicing logs. The current CBS.log is held open by the servicing stack and stays.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '组件服务日志', 'Servicing logs',
       '%SystemRoot%\Logs\CBS', '*.log', 0
FROM platforms WHERE platform_id >= 60;

-- 7+: the deployment tool's log.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '部署映像日志', 'Deployment imaging log',
       '%SystemRoot%\Logs\DISM', 'dism.log', 0
FROM platforms WHERE platform_id >= 61;

-- All: setup and network-join logs of the Windows Debug folder. Only *.log at its top: its UserMode folder
-- does not match and is not entered.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统调试日志', 'Windows setup logs',
       '%SystemRoot%\Debug', '*.log', 0
FROM platforms;

-- All: WMI's trace logs and their rotated copies.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, 'WMI日志', 'WMI logs',
       '%SystemRoot%\System32\wbem\Logs', '*.log;*.lo_', 0
FROM platforms;

-- =========================================================================================================
-- Registry rules (err_type = the check: 1 shared DLL counts, 2 value names that are paths, 3 data that are
-- command lines, 4 subkeys without values, 5 folder in the data and file in the name, 6 value names that
-- are folders, 7 subkeys pointing at an exe, 8 leftover software keys)
-- =========================================================================================================

-- 1, all: reference counts of shared libraries. A count for a file that is gone, or a count of 0, only
-- misleads installers. 64-bit view only (see the ground rules).
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 1, '共享DLL计数', 'Shared DLL references',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs'
FROM platforms;

-- 2, XP: the shell's cache of program display names; names are program paths, rebuilt at the next start.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 2, 'MUI缓存', 'MUI cache',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows\ShellNoRoam\MUICache'
FROM platforms WHERE platform_id IN (51, 52);

-- 2, Vista and 7: the same cache in its Vista+ place. Not on 8+, where the names carry suffixes such as
-- ".FriendlyAppName" and never name an existing file.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 2, 'MUI缓存', 'MUI cache',
       'HKEY_CURRENT_USER\Software\Classes\Local Settings\Software\Microsoft\Windows\Shell\MuiCache'
FROM platforms WHERE platform_id IN (60, 61);

-- 2, all: compatibility modes set per program by the user; names are program paths, a mode for a program
-- that is gone applies to nothing.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 2, '用户程序兼容性设置', 'Program compatibility settings (user)',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers'
FROM platforms;
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 2, '系统程序兼容性设置', 'Program compatibility settings (all users)',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers'
FROM platforms;

-- 2, Vista and 7: the compatibility assistant's record of programs it has seen; names are program paths.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 2, '兼容性助手记录', 'Compatibility assistant records',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Compatibility Assistant\Persisted'
FROM platforms WHERE platform_id IN (60, 61);

-- 2, 8+: the same record in its 8+ place. Names such as "SIGN.MEDIA=..." are not paths and are not tested.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 2, '兼容性助手记录', 'Compatibility assistant records',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Compatibility Assistant\Store'
FROM platforms WHERE platform_id >= 62;

-- 3, all: programs started at logon. An entry whose program is gone only fails at every logon. Entries that
-- name a bare program ("rundll32.exe ...") are not tested. 64-bit view only (see the ground rules).
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 3, '系统启动项', 'Startup programs (all users)',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
FROM platforms;
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 3, '用户启动项', 'Startup programs (user)',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run'
FROM platforms;

-- 4, all: program registrations without any value point at nothing. Reported only: the clean deletes values,
-- and these are subkeys.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 4, '空的应用程序路径', 'Empty application paths',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths'
FROM platforms;

-- 5, all: help files registered by name with the folder that holds them (name = file, data = folder).
-- A registration of a help file that is gone only misleads the help viewer.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 5, '帮助文件', 'Help files',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\Help'
FROM platforms;
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 5, 'HTML帮助文件', 'HTML help files',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\HTML Help'
FROM platforms;

-- 6, all: folders Windows Installer created for installed products (names are folders, data empty).
-- A record of a folder that no longer exists has nothing left to track.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 6, '安装程序文件夹', 'Installer folders',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\Folders'
FROM platforms;

-- 7, all: application paths whose program is gone. Reported only (subkeys).
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 7, '无效的应用程序路径', 'Invalid application paths',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths'
FROM platforms;

-- 7, XP x64 and Vista x64: there the 32-bit programs' application paths are a separate copy.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 7, '无效的应用程序路径(32位)', 'Invalid application paths (32-bit)',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\App Paths'
FROM platforms WHERE platform_id IN (52, 60) AND platform_cpu = 1;

-- 7, 7+: per-user application paths.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 7, '无效的用户应用程序路径', 'Invalid application paths (user)',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\App Paths'
FROM platforms WHERE platform_id >= 61;

-- 8, all: uninstall registrations left without any value by software that is gone. Reported only (subkeys);
-- names holding "Microsoft" or "Policies" are skipped by the check itself.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 8, '残留的卸载信息', 'Leftover uninstall entries',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
FROM platforms;
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 8, '残留的用户卸载信息', 'Leftover uninstall entries (user)',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall'
FROM platforms;

-- 8, 64-bit: the 32-bit programs' uninstall registrations. Reported only (subkeys).
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 8, '残留的卸载信息(32位)', 'Leftover uninstall entries (32-bit)',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
FROM platforms WHERE platform_cpu = 1;

DROP TABLE platforms;
COMMIT;
