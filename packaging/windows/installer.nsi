; The per-user Windows installer, made by packaging/windows/make-installer.sh
; (through scripts/package-windows.sh) with Debian's makensis:
;   makensis -DSTAGE=DIR -DUNINSTALL_LIST=FILE -DOUTFILE=FILE -DVERSION=X.Y.Z installer.nsi
; STAGE holds what is installed, laid out as in the install folder;
; UNINSTALL_LIST names each of its files and folders (Delete and RMDir lines),
; so that the uninstaller removes what was installed and nothing else.
;
; No administrator rights: the program goes to the user's own
; %LOCALAPPDATA%\Programs, the Start-menu entry and the uninstaller's entry to
; the user's own Start menu and registry. The program writes config.txt and
; its Recordings folder into its working folder, which the install folder is
; not: the Start-menu entry starts it in a folder of the user's Documents,
; which the uninstaller leaves, with everything in it.
; A 64-bit installer for the 64-bit program (Wine without its 32-bit part runs
; no 32-bit installer either).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Veltaris' Batch Tool V2.0"
!define PUBLISHER "Veltaris"
!define FOLDER_NAME "Veltaris Batch Tool"
!define PROGRAM "BatchGen.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltarisBatchTool"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${FOLDER_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The working folder: the user's own, kept by the uninstaller.
    CreateDirectory "$DOCUMENTS\${FOLDER_NAME}"
    SetOutPath "$DOCUMENTS\${FOLDER_NAME}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
    SetOutPath "$INSTDIR"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    ; config.txt, Recordings and the key in the Credential Manager are the
    ; user's: only what was installed goes.
    !include "${UNINSTALL_LIST}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
