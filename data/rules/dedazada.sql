-- The rules of the disk and registry scans, compiled into dedazada.db at build time (data/CMakeLists.txt).
--
-- Each rule is written once and expanded to the Windows versions and widths it fits, through the temporary
-- table "platforms". The program reads rows in the order they are inserted here, so the order below is the
-- order in which the workers walk the rules.
--
-- Ground rules for every disk rule:
--   * a rule never points at a folder that can hold the user's own documents;
--   * a whole-tree rule (clean_all_flag 1) only points at a folder that is junk by definition; where a
--     variable names it, the scan also refuses it when it turns out to be a drive root, the Windows or a
--     program folder, a profile, ProgramData or a shell folder, or to hold one;
--   * at most one %VARIABLE% per path, only variables that every installation of that version sets; a rule
--     whose variable is unset on the target is skipped, never read without it. A bare variable is used only
--     where the folder has no fixed name (XP's %TEMP%, under localized profile folders);
--   * folder names below a variable are the ones Windows never localizes: XP's "Local Settings" and
--     "Application Data" are translated, so an XP rule never names them;
--   * files changed within the last day are never junk (an installation in progress, a file opened from an
--     archive): the scan leaves them out whatever the rule;
--   * the scan deletes files only, never folders, so special folders (for example %TEMP%\Low with its own
--     integrity label) keep existing even when their files go.
-- Ground rules for every registry rule:
--   * checks 4, 7 and 8 find subkeys: the clean removes each as a whole key after writing it to the .reg
--     backup, so every finding can be repaired and restored;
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

-- The platform / width pairs the program knows. XP x64 reports version 5.2, hence 52. Windows 11 reports
-- 10.0 like Windows 10 (only its build tells them apart) and exists in 64-bit only; ARM64 Windows takes the
-- 64-bit rows, whose places (Wow6432Node, Program Files (x86)) it has as well.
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
    (100, 1, 'Windows 10 x64'),
    (110, 1, 'Windows 11 x64');

-- =========================================================================================================
-- Disk rules
-- =========================================================================================================

-- XP: the user's temporary folder, wherever the user's environment puts it. XP's profile folders carry
-- localized names ("Local Settings" is "Lokale Einstellungen" on a German XP), so only the variable finds
-- it on every language. Temporary by definition; files in use fail to delete and stay.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '用户临时文件', 'User temporary files',
       '%TEMP%', '*', 1
FROM platforms WHERE platform_id IN (51, 52);

-- Vista+: the user's temporary folder (the default %TEMP% of every Vista+ profile).
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '用户临时文件', 'User temporary files',
       '%LOCALAPPDATA%\Temp', '*', 1
FROM platforms WHERE platform_id >= 60;

-- Vista+: the user's temporary folder where the user's environment (or an administrator) put it elsewhere.
-- Where it is the usual folder above, the scan walks that folder once.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '用户临时文件(TEMP)', 'User temporary files (TEMP)',
       '%TEMP%', '*', 1
FROM platforms WHERE platform_id >= 60;

-- All: Windows' own temporary folder. Temporary by definition.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统临时文件', 'Windows temporary files',
       '%SystemRoot%\Temp', '*', 1
FROM platforms;

-- Prefetch traces are no junk: Windows caps their number itself, and without them the next starts of
-- Windows and of every program are slower until they are rebuilt.

-- XP: error reports queued for sending, headless and awaiting the user's consent. XP's Dr Watson log
-- lives in the localized "Application Data" of All Users, which no variable names: it has no rule.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统错误报告队列', 'Error report queue',
       '%SystemRoot%\PCHealth\ErrorRep\QHeadles', '*', 1
FROM platforms WHERE platform_id IN (51, 52);
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '待确认的错误报告', 'Error reports awaiting consent',
       '%SystemRoot%\PCHealth\ErrorRep\QSignoff', '*', 1
FROM platforms WHERE platform_id IN (51, 52);

-- Vista+: Windows Error Reporting's machine-wide queue, archive and working folder. Reports that were sent
-- or are waiting to be sent, and the scratch files of reports being built.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统错误报告队列', 'Error report queue',
       '%ProgramData%\Microsoft\Windows\WER\ReportQueue', '*', 1
FROM platforms WHERE platform_id >= 60;
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统错误报告存档', 'Error report archive',
       '%ProgramData%\Microsoft\Windows\WER\ReportArchive', '*', 1
FROM platforms WHERE platform_id >= 60;
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统错误报告临时文件', 'Error reporting temporary files',
       '%ProgramData%\Microsoft\Windows\WER\Temp', '*', 1
FROM platforms WHERE platform_id >= 60;

-- Vista+: the same queue and archive of the user.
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

-- 8+: dumps Windows writes when a driver or device recovered without a crash (often hundreds of
-- megabytes each). Only *.dmp at the top of the folder.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '实时内核报告', 'Live kernel reports',
       '%SystemRoot%\LiveKernelReports', '*.dmp', 0
FROM platforms WHERE platform_id >= 62;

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
-- user edited and saved may be the only copy. XP keeps its cache in the localized "Local Settings", which
-- no variable names: it has no rule.

-- Vista, 7 and 8 (up to Internet Explorer 10): the cache, and the cache of pages opened in protected mode.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存', 'Browser cache',
       '%LOCALAPPDATA%\Microsoft\Windows\Temporary Internet Files\Content.IE5', '*', 1
FROM platforms WHERE platform_id IN (60, 61, 62);
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存(保护模式)', 'Browser cache (protected mode)',
       '%LOCALAPPDATA%\Microsoft\Windows\Temporary Internet Files\Low\Content.IE5', '*', 1
FROM platforms WHERE platform_id IN (60, 61, 62);

-- 8.1 and 10 (Internet Explorer 11): the same two caches in their new place. Never the neighbouring
-- WebCache folder: that is the database of history and cookies.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存', 'Browser cache',
       '%LOCALAPPDATA%\Microsoft\Windows\INetCache\IE', '*', 1
FROM platforms WHERE platform_id >= 63;
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '浏览器缓存(保护模式)', 'Browser cache (protected mode)',
       '%LOCALAPPDATA%\Microsoft\Windows\INetCache\Low\IE', '*', 1
FROM platforms WHERE platform_id >= 63;

-- Vista+: the disk cache of Chrome's and Edge's default profile. The Cache folder alone: the profile around
-- it holds the user's bookmarks, history, cookies and saved passwords. (Firefox keeps its cache inside a
-- profile folder with a random name, which a rule cannot name without taking the profile.)
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, 'Chrome浏览器缓存', 'Chrome cache',
       '%LOCALAPPDATA%\Google\Chrome\User Data\Default\Cache', '*', 1
FROM platforms WHERE platform_id >= 60;
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, 'Edge浏览器缓存', 'Edge cache',
       '%LOCALAPPDATA%\Microsoft\Edge\User Data\Default\Cache', '*', 1
FROM platforms WHERE platform_id >= 61;

-- All: update packages already downloaded by Windows Update, fetched again when needed. Only the Download
-- folder: DataStore (the update history) and catroot2 are left alone.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统更新下载缓存', 'Windows Update download cache',
       '%SystemRoot%\SoftwareDistribution\Download', '*', 1
FROM platforms;

-- 10: Delivery Optimization's cache of update pieces shared with other PCs, fetched again when needed.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '传递优化缓存', 'Delivery Optimization cache',
       '%SystemRoot%\ServiceProfiles\NetworkService\AppData\Local\Microsoft\Windows\DeliveryOptimization\Cache', '*', 1
FROM platforms WHERE platform_id = 100;
-- 11: the same cache in the same place.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '传递优化缓存', 'Delivery Optimization cache',
       '%SystemRoot%\ServiceProfiles\NetworkService\AppData\Local\Microsoft\Windows\DeliveryOptimization\Cache', '*', 1
FROM platforms WHERE platform_id = 110;

-- XP to 8.1: Windows Update's text log, started afresh when it is gone. (10 writes ETL traces instead.)
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统更新日志', 'Windows Update log',
       '%SystemRoot%', 'WindowsUpdate.log', 0
FROM platforms WHERE platform_id <= 63;

-- 10: Windows Update's ETL traces.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统更新日志', 'Windows Update logs',
       '%SystemRoot%\Logs\WindowsUpdate', '*.etl', 0
FROM platforms WHERE platform_id = 100;
-- 11: the same traces in the same place.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '系统更新日志', 'Windows Update logs',
       '%SystemRoot%\Logs\WindowsUpdate', '*.etl', 0
FROM platforms WHERE platform_id = 110;

-- Vista+: archives of the component servicing log. The current CBS.log is held open by the servicing stack
-- and would fail on every run: only the CbsPersist_* archives it rolls over into.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, '组件服务日志存档', 'Servicing log archives',
       '%SystemRoot%\Logs\CBS', 'CbsPersist_*', 0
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

-- Vista+: WMI's trace logs and their rotated copies. Not on XP, whose WMI service holds them open for as
-- long as it runs.
INSERT INTO disk_scan_info
SELECT platform_id, platform_name, platform_cpu, 'WMI日志', 'WMI logs',
       '%SystemRoot%\System32\wbem\Logs', '*.log;*.lo_', 0
FROM platforms WHERE platform_id >= 60;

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

-- 4, all: program registrations without any value point at nothing.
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

-- 7, all: application paths whose program is gone.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 7, '无效的应用程序路径', 'Invalid application paths',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths'
FROM platforms;

-- The 32-bit copy of App Paths that XP x64 and Vista x64 keep has no rule: its entries are tested as paths
-- and their keys deleted, and 32-bit programs write there paths that mean something else to this scan
-- (system32 for SysWOW64, %ProgramFiles% for "Program Files (x86)").

-- 7, 7+: per-user application paths.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 7, '无效的用户应用程序路径', 'Invalid application paths (user)',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\App Paths'
FROM platforms WHERE platform_id >= 61;

-- 8, all: uninstall registrations left without any value by software that is gone. Names holding
-- "Microsoft" or "Policies" are skipped by the check itself.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 8, '残留的卸载信息', 'Leftover uninstall entries',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
FROM platforms;
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 8, '残留的用户卸载信息', 'Leftover uninstall entries (user)',
       'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall'
FROM platforms;

-- 8, 64-bit: the 32-bit programs' uninstall registrations.
INSERT INTO reg_scan_info
SELECT platform_id, platform_name, platform_cpu, 8, '残留的卸载信息(32位)', 'Leftover uninstall entries (32-bit)',
       'HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
FROM platforms WHERE platform_cpu = 1;

DROP TABLE platforms;
COMMIT;
