# Installs, updates or removes the OvixBridge extension of Zeziru Designer:
# copies the folder given as -Source into the Extensions folder of every
# "Zeziru Designer*" install under ProgramData\Zeziru, or with -Remove deletes
# it there. Zeziru must be closed for an install: it holds OvixBridge.dll open.
param(
  [Parameter(Mandatory = $true)][string]$Source,
  [switch]$Remove
)
$ErrorActionPreference = 'Stop'
$root = Join-Path $env:ProgramData 'Zeziru'
$installs = @(Get-ChildItem -Path $root -Directory -Filter 'Zeziru Designer*' -ErrorAction SilentlyContinue)
if ($installs.Count -eq 0) {
  Write-Output "No Zeziru Designer install under $root"
  exit 0
}
foreach ($install in $installs) {
  $extensions = Join-Path $install.FullName 'Extensions'
  $target = Join-Path $extensions 'OvixBridge'
  if ($Remove) {
    if (Test-Path $target) {
      Remove-Item -Path $target -Recurse -Force
      Write-Output "Removed $target"
    } else {
      Write-Output "Not installed in $($install.Name)"
    }
  } else {
    New-Item -ItemType Directory -Path $extensions -Force | Out-Null
    Copy-Item -Path $Source -Destination $extensions -Recurse -Force
    Write-Output "Installed OvixBridge into $target"
  }
}
Write-Output "OvixBridge: $($installs.Count) install(s) done"
