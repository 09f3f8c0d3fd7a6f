# Makes the staging folder administrators' own: owned by Administrators,
# inheritance off, full control for SYSTEM and Administrators and nobody
# else, every file and folder in it inheriting that. The programs staged
# there run elevated, so a folder this cannot secure is refused (the task
# fails with the reason) rather than staged into.
[CmdletBinding()]
param([Parameter(Mandatory)][string]$Path)

$ErrorActionPreference = 'Stop'
$Ansible.Changed = $false

$system = [Security.Principal.SecurityIdentifier]'S-1-5-18'
$administrators = [Security.Principal.SecurityIdentifier]'S-1-5-32-544'
$trustedInstaller = [Security.Principal.SecurityIdentifier]'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464'
# The account the role runs as is an administrator (it writes here), and
# what it made may be its own where administrators' objects are not the
# group's.
$trusted = @($system, $administrators, $trustedInstaller,
    [Security.Principal.WindowsIdentity]::GetCurrent().User)

function Test-Trusted([Security.AccessControl.FileSystemSecurity]$Security) {
    $owner = $Security.GetOwner([Security.Principal.SecurityIdentifier])
    return $trusted -contains $owner
}

function Get-Name([Security.Principal.SecurityIdentifier]$Sid) {
    try { return $Sid.Translate([Security.Principal.NTAccount]).Value } catch { return $Sid.Value }
}

function Get-OwnerName([Security.AccessControl.FileSystemSecurity]$Security) {
    return Get-Name $Security.GetOwner([Security.Principal.SecurityIdentifier])
}

# Rules by SID: an account that no longer resolves to a name is still there.
function Get-Rules([Security.AccessControl.FileSystemSecurity]$Security, [bool]$Inherited) {
    return $Security.GetAccessRules($true, $Inherited, [Security.Principal.SecurityIdentifier])
}

if (-not (Test-Path -LiteralPath $Path)) {
    New-Item -ItemType Directory -Path $Path | Out-Null
    $Ansible.Changed = $true
}
$folder = Get-Item -LiteralPath $Path -Force
if (-not $folder.PSIsContainer) {
    throw "the staging folder $Path is a file"
}
if ($folder.Attributes -band [IO.FileAttributes]::ReparsePoint) {
    throw "the staging folder $Path is a link (junction or symbolic link); give a folder of its own"
}

# A folder someone else made may hold what they left there: refused, not adopted.
$current = Get-Acl -LiteralPath $Path
if (-not (Test-Trusted $current)) {
    throw "the staging folder $Path belongs to $(Get-OwnerName $current), not to administrators; remove it, or give another folder"
}
Get-ChildItem -LiteralPath $Path -Recurse -Force | ForEach-Object {
    $security = Get-Acl -LiteralPath $_.FullName
    if (-not (Test-Trusted $security)) {
        throw "$($_.FullName) in the staging folder belongs to $(Get-OwnerName $security), not to administrators; remove it"
    }
    if ($_.Attributes -band [IO.FileAttributes]::ReparsePoint) {
        throw "$($_.FullName) in the staging folder is a link; remove it"
    }
}

# Whoever may delete the entries of the folder's parent, or change its
# rules, could rename the folder away and put their own in its place.
$parent = Split-Path -LiteralPath $Path -Parent
if ($parent) {
    $parentSecurity = Get-Acl -LiteralPath $parent
    if (-not (Test-Trusted $parentSecurity)) {
        throw "the parent $parent of the staging folder belongs to $(Get-OwnerName $parentSecurity), who could replace the folder; give a folder whose parent belongs to administrators"
    }
    $replacing = [Security.AccessControl.FileSystemRights]::DeleteSubdirectoriesAndFiles -bor
        [Security.AccessControl.FileSystemRights]::ChangePermissions -bor
        [Security.AccessControl.FileSystemRights]::TakeOwnership
    Get-Rules $parentSecurity $true | Where-Object {
        $_.AccessControlType -eq 'Allow' -and
        -not ($_.PropagationFlags -band [Security.AccessControl.PropagationFlags]::InheritOnly) -and
        ($_.FileSystemRights -band $replacing) -and
        $trusted -notcontains $_.IdentityReference
    } | Select-Object -First 1 | ForEach-Object {
        throw "$(Get-Name $_.IdentityReference) may replace the staging folder $Path (it may delete the entries of $parent or change its rules); give a folder whose parent only administrators may change"
    }
}

$wanted = New-Object Security.AccessControl.DirectorySecurity
$wanted.SetOwner($administrators)
$wanted.SetAccessRuleProtection($true, $false)
foreach ($identity in $system, $administrators) {
    $wanted.AddAccessRule((New-Object Security.AccessControl.FileSystemAccessRule(
        $identity, 'FullControl', 'ContainerInherit, ObjectInherit', 'None', 'Allow')))
}
$sections = [Security.AccessControl.AccessControlSections]'Owner, Access'
if ($current.GetSecurityDescriptorSddlForm($sections) -ne $wanted.GetSecurityDescriptorSddlForm($sections)) {
    Set-Acl -LiteralPath $Path -AclObject $wanted
    $Ansible.Changed = $true
}

# What is in it inherits the folder's rules and nothing of its own.
Get-ChildItem -LiteralPath $Path -Recurse -Force | ForEach-Object {
    $security = Get-Acl -LiteralPath $_.FullName
    $explicit = @(Get-Rules $security $false)
    if ($security.AreAccessRulesProtected -or $explicit.Count -gt 0) {
        $security.SetAccessRuleProtection($false, $false)
        foreach ($rule in $explicit) { [void]$security.RemoveAccessRuleSpecific($rule) }
        Set-Acl -LiteralPath $_.FullName -AclObject $security
        $Ansible.Changed = $true
    }
}

$held = Get-Acl -LiteralPath $Path
$others = @(Get-Rules $held $true | Where-Object { $trusted -notcontains $_.IdentityReference })
if (-not $held.AreAccessRulesProtected -or $others.Count -gt 0) {
    throw "the staging folder $Path could not be secured: its access rules are $($held.AccessToString)"
}
