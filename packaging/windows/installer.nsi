; The Windows installer: the program, the two command-line tools, a Start-menu shortcut and an
; uninstaller. Built by "make windows-installer" (the target windows-installer), which passes:
;   VERSION   the program's version          STAGE   folder with the three stripped .exe
;   OUT_FILE  the installer to write         ICON    the program's .ico
;   SIGN      scripts/windows-sign.sh, which signs the uninstaller as it is made (or says it is
;             unsigned when the build has no certificate)
Unicode true
Target amd64-unicode   ; a 64-bit program; Debian's Wine also starts no 32-bit installer
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Orv Device Updater"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvDeviceUpdater"
!define FILE_TYPE "OrvDeviceUpdater.Firmware"
!define FILE_TYPE_KEY "Software\Classes\OrvDeviceUpdater.Firmware"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
!ifdef SIGN
  ; The uninstaller is written into the installer: it is signed before it goes in.
  !uninstfinalize '"${SIGN}" --as uninstall.exe "%1"' = 0
!endif
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Orv"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Orv, GNU GPL version 3"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\OrvDeviceUpdater.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "TradChinese"

Function .onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Only administrators and the system may change what is installed, wherever the folder lies: a
; folder chosen on drive C would otherwise inherit "Authenticated Users: Modify", and anybody
; could then add a trusted key to keys\ or write the policy file. The list is protected (nothing
; inherited from above) and passes on to everything inside, keys\ and the policy included;
; users may read and run. The program refuses keys and policies that others may write.
Function ProtectInstallFolder
  ; D:P protected; OICI inherited by files and folders; FA all; 0x1200a9 read and execute.
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", i 1, *p .r1, p 0) i .r0'
  StrCmp $0 0 acl_failed
  System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r2, *p .r3, *i .r4) i .r0'
  StrCmp $0 0 acl_failed_free
  ; SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
  System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000004, p 0, p 0, p r3, p 0) i .r0'
  System::Call 'kernel32::LocalFree(p r1)'
  StrCmp $0 0 0 acl_failed
  Return
acl_failed_free:
  System::Call 'kernel32::LocalFree(p r1)'
acl_failed:
  Abort "The access list of $INSTDIR could not be set, so the keys it will hold could not be protected."
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${STAGE}\OrvDeviceUpdater.exe"
  File "${STAGE}\orv-flash.exe"
  File "${STAGE}\orv-fwtool.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$INSTDIR\keys"
  Call ProtectInstallFolder

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\OrvDeviceUpdater.exe" "" "$INSTDIR\OrvDeviceUpdater.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orv"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\OrvDeviceUpdater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; "Open with Orv Device Updater" for .bin files: offered beside their default program, which
  ; stays whatever it was (.bin names many kinds of file).
  WriteRegStr HKLM "${FILE_TYPE_KEY}" "" "Orv device firmware"
  WriteRegStr HKLM "${FILE_TYPE_KEY}\DefaultIcon" "" "$INSTDIR\OrvDeviceUpdater.exe,0"
  WriteRegStr HKLM "${FILE_TYPE_KEY}\shell\open" "" "Open with ${PRODUCT}"
  WriteRegStr HKLM "${FILE_TYPE_KEY}\shell\open\command" "" '"$INSTDIR\OrvDeviceUpdater.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\.bin\OpenWithProgids" "${FILE_TYPE}" ""
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\OrvDeviceUpdater.exe"
  Delete "$INSTDIR\orv-flash.exe"
  Delete "$INSTDIR\orv-fwtool.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Keys and a policy an administrator put there stay, and the folder with them.
  RMDir "$INSTDIR\keys"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegValue HKLM "Software\Classes\.bin\OpenWithProgids" "${FILE_TYPE}"
  DeleteRegKey /ifempty HKLM "Software\Classes\.bin\OpenWithProgids"
  DeleteRegKey HKLM "${FILE_TYPE_KEY}"
SectionEnd
