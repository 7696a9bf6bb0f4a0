; Setup program of the QUOR Video Add Filter.
;
; On 64-bit Windows the x64 module goes to the 64-bit Program Files folder and
; is registered with the 64-bit regsvr32, the x86 module to Program Files (x86)
; with the 32-bit one; on 32-bit Windows the x86 module alone. The tool goes
; beside each module. Installing over an installed version first removes that
; version (its settings stay). A registration that fails undoes what this run
; did and stops the setup with the reason.
;
; Silent use:  setup.exe /S             exit code 0 installed, 2 not installed
;              uninstall.exe /S [/REMOVESETTINGS]
;
; The build passes: QX_VERSION (1.2.3), QX_OUTFILE, QX_ICON, QX_X86_DLL,
; QX_X86_TOOL, QX_X64_DLL, QX_X64_TOOL.

Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; No file times in the setup program: the same inputs give the same bytes.
SetDateSave off

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define PRODUCT "QUOR Video Add Filter"
!define COMPANY "Quorvane Imaging, Inc."
!define FOLDER "QXVAdd"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QXVAdd"
!define SETTINGS_KEY "SOFTWARE\Quorvane Imaging, Inc.\DShow\Filters\Add"
!define CATEGORY_CLSID "{E526D606-22E7-494C-B81E-AC0A94BFE603}"
; The category under which the filter categories themselves are listed.
!define CATEGORY_LIST_CLSID "{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}"

Name "${PRODUCT} ${QX_VERSION}"
OutFile "${QX_OUTFILE}"
BrandingText "${PRODUCT} ${QX_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${QX_VERSION}.0"
VIFileVersion "${QX_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${QX_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${QX_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${QX_VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2001 ${COMPANY}"

!define MUI_ICON "${QX_ICON}"
!define MUI_UNICON "${QX_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "The filter and its files are removed. Its stored settings stay unless you tick them here. Click Uninstall to start."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var X86Dir        ; where the x86 module goes (the only one on 32-bit Windows)
Var Message

; ---------------------------------------------------------------------------
; regsvr32 of one word size, its exit code in $0 (-1: it did not start). The
; code says what went wrong; with /s regsvr32 shows nothing itself.

!macro Regsvr32 WIDTH FLAGS DLL
    ClearErrors
    StrCpy $0 ""
!if ${WIDTH} == 64
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s ${FLAGS} "${DLL}"' $0
    ${EnableX64FSRedirection}
!else
    ${If} ${RunningX64}
        ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s ${FLAGS} "${DLL}"' $0
    ${Else}
        ExecWait '"$SYSDIR\regsvr32.exe" /s ${FLAGS} "${DLL}"' $0
    ${EndIf}
!endif
    ${If} ${Errors}
        StrCpy $0 -1 ; regsvr32 did not start
    ${EndIf}
!macroend

; $0: regsvr32's exit code; leaves in $Message why it failed.
!macro DescribeRegsvr32 DLL WHAT
    ${Select} $0
    ${Case} -1
        StrCpy $Message "regsvr32 could not be started for ${DLL}"
    ${Case} 3
        StrCpy $Message "Windows could not load ${DLL}"
    ${Case} 4
        StrCpy $Message "${DLL} has no ${WHAT} entry point"
    ${Case} 5
        StrCpy $Message "${WHAT} of ${DLL} failed"
    ${CaseElse}
        StrCpy $Message "regsvr32 failed on ${DLL} (exit code $0)"
    ${EndSelect}
!macroend

!macro RemoveInstalledFiles
    SetOutPath "$TEMP" ; a folder in use as the current one cannot go
    Delete "$X86Dir\QXVAdd.dll"
    Delete "$X86Dir\qxvadd-run.exe"
    ${If} ${RunningX64}
        Delete "$INSTDIR\QXVAdd.dll"
        Delete "$INSTDIR\qxvadd-run.exe"
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$X86Dir"
    RMDir "$INSTDIR"
!macroend

; The product line's filter category goes once no filter is left in it (the
; modules' unregistration leaves it), in each registry view.
!macro RemoveEmptyCategoryFunction PREFIX
Function ${PREFIX}RemoveEmptyCategory
    EnumRegKey $1 HKCR "CLSID\${CATEGORY_CLSID}\Instance" 0
    ${If} $1 == ""
        DeleteRegKey HKCR "CLSID\${CATEGORY_CLSID}"
        DeleteRegKey HKCR "CLSID\${CATEGORY_LIST_CLSID}\Instance\${CATEGORY_CLSID}"
    ${EndIf}
FunctionEnd
!macroend
!insertmacro RemoveEmptyCategoryFunction ""
!insertmacro RemoveEmptyCategoryFunction un.

!macro RemoveEmptyCategories PREFIX
    Call ${PREFIX}RemoveEmptyCategory
    ${If} ${RunningX64}
        SetRegView 32
        Call ${PREFIX}RemoveEmptyCategory
        SetRegView 64
    ${EndIf}
!macroend

; ---------------------------------------------------------------------------
; Setup

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
        StrCpy $INSTDIR "$PROGRAMFILES64\${FOLDER}"
        StrCpy $X86Dir "$PROGRAMFILES32\${FOLDER}"
    ${Else}
        StrCpy $INSTDIR "$PROGRAMFILES\${FOLDER}"
        StrCpy $X86Dir "$INSTDIR"
    ${EndIf}
FunctionEnd

; An installed version (this one or another) is removed first by its own
; uninstaller, which keeps the settings; then nothing of it can linger.
Function RemovePreviousVersion
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $1 == ""
    ${OrIfNot} ${FileExists} "$1\uninstall.exe"
        Return
    ${EndIf}
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    DetailPrint "Removing the installed version $2 from $1"
    ClearErrors
    ExecWait '"$1\uninstall.exe" /S _?=$1' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
        DetailPrint "The installed version's uninstaller failed ($0); installing over it"
    ${EndIf}
    Delete "$1\uninstall.exe"
    RMDir "$1"
FunctionEnd

; Undoes this run after a failed registration (including a registration that
; stopped halfway) and stops with the reason.
Function FailRegistration
    DetailPrint "$Message"
    ${If} ${RunningX64}
        !insertmacro Regsvr32 64 /u "$INSTDIR\QXVAdd.dll"
    ${EndIf}
    !insertmacro Regsvr32 32 /u "$X86Dir\QXVAdd.dll"
    !insertmacro RemoveEmptyCategories ""
    !insertmacro RemoveInstalledFiles
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} was not installed.$\r$\n$\r$\n$Message." /SD IDOK
    DetailPrint "${PRODUCT} was not installed"
    SetErrorLevel 2
    Abort
FunctionEnd

Section "Install"
    Call RemovePreviousVersion

    SetOutPath "$X86Dir"
    File "/oname=QXVAdd.dll" "${QX_X86_DLL}"
    File "/oname=qxvadd-run.exe" "${QX_X86_TOOL}"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR"
        File "/oname=QXVAdd.dll" "${QX_X64_DLL}"
        File "/oname=qxvadd-run.exe" "${QX_X64_TOOL}"
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"

    DetailPrint "Registering $X86Dir\QXVAdd.dll"
    !insertmacro Regsvr32 32 "" "$X86Dir\QXVAdd.dll"
    ${If} $0 != 0
        !insertmacro DescribeRegsvr32 "$X86Dir\QXVAdd.dll" DllRegisterServer
        Call FailRegistration
    ${EndIf}
    ${If} ${RunningX64}
        DetailPrint "Registering $INSTDIR\QXVAdd.dll"
        !insertmacro Regsvr32 64 "" "$INSTDIR\QXVAdd.dll"
        ${If} $0 != 0
            !insertmacro DescribeRegsvr32 "$INSTDIR\QXVAdd.dll" DllRegisterServer
            Call FailRegistration
        ${EndIf}
    ${EndIf}

    ; Programs and Features
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${QX_VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QXVAdd.dll,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocationX86" "$X86Dir"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    ${If} $X86Dir != $INSTDIR
        ${GetSize} "$X86Dir" "/S=0K" $4 $2 $3
        IntOp $1 $1 + $4
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

; ---------------------------------------------------------------------------
; Uninstaller

Section "-un.Filter"
    ReadRegStr $X86Dir HKLM "${UNINSTALL_KEY}" "InstallLocationX86"
    ${If} $X86Dir == ""
        StrCpy $X86Dir $INSTDIR
        ${If} ${RunningX64}
            StrCpy $X86Dir "$PROGRAMFILES32\${FOLDER}"
        ${EndIf}
    ${EndIf}

    ${If} ${RunningX64}
    ${AndIf} ${FileExists} "$INSTDIR\QXVAdd.dll"
        DetailPrint "Unregistering $INSTDIR\QXVAdd.dll"
        !insertmacro Regsvr32 64 /u "$INSTDIR\QXVAdd.dll"
        ${If} $0 != 0
            !insertmacro DescribeRegsvr32 "$INSTDIR\QXVAdd.dll" DllUnregisterServer
            DetailPrint "$Message"
        ${EndIf}
    ${EndIf}
    ${If} ${FileExists} "$X86Dir\QXVAdd.dll"
        DetailPrint "Unregistering $X86Dir\QXVAdd.dll"
        !insertmacro Regsvr32 32 /u "$X86Dir\QXVAdd.dll"
        ${If} $0 != 0
            !insertmacro DescribeRegsvr32 "$X86Dir\QXVAdd.dll" DllUnregisterServer
            DetailPrint "$Message"
        ${EndIf}
    ${EndIf}

    !insertmacro RemoveEmptyCategories un.

    !insertmacro RemoveInstalledFiles
SectionEnd

Section /o "un.Stored settings of the filter" SecSettings
    DetailPrint "Removing the stored settings"
    Call un.RemoveSettings
    ${If} ${RunningX64}
        SetRegView 32
        Call un.RemoveSettings
        SetRegView 64
    ${EndIf}
SectionEnd

; Last, so that the entry in Programs and Features goes when all else has gone.
Section "-un.Entry"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Function un.RemoveSettings
    DeleteRegKey HKLM "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Quorvane Imaging, Inc.\DShow\Filters"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Quorvane Imaging, Inc.\DShow"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Quorvane Imaging, Inc."
FunctionEnd

Function un.onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/REMOVESETTINGS" $2
    ${IfNot} ${Errors}
        SectionSetFlags ${SecSettings} ${SF_SELECTED}
    ${EndIf}
FunctionEnd
