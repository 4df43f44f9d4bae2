// Board 14: SuperSpeed signals of the four rear Type-A jacks (xHCI root hub
// ports 9-12). The build ships this table with a stale checksum; see
// Boards/CMakeLists.txt.
DefinitionBlock ("", "SSDT", 2, "QVLN", "B14REAR3", 0x00001000)
{
    External (\_SB.PCI0.XHC.RHUB, DeviceObj)

    Scope (\_SB.PCI0.XHC.RHUB)
    {
        // Rear USB 3 Type-A jack 1, SuperSpeed signals (pairs HS01)
        Device (SS01)
        {
            Name (_ADR, 0x09)
            Name (_UPC, Package (0x04)
            {
                0xFF,  // connectable
                0x03,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x1,
                    PLD_Panel = "BACK",
                    PLD_VerticalPosition = "UPPER",
                    PLD_HorizontalPosition = "LEFT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x1)
            })
        }
        // Rear USB 3 Type-A jack 2, SuperSpeed signals (pairs HS02)
        Device (SS02)
        {
            Name (_ADR, 0x0A)
            Name (_UPC, Package (0x04)
            {
                0xFF,  // connectable
                0x03,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x1,
                    PLD_Panel = "BACK",
                    PLD_VerticalPosition = "UPPER",
                    PLD_HorizontalPosition = "RIGHT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x2)
            })
        }
        // Rear USB 3 Type-A jack 3, SuperSpeed signals (pairs HS03)
        Device (SS03)
        {
            Name (_ADR, 0x0B)
            Name (_UPC, Package (0x04)
            {
                0xFF,  // connectable
                0x03,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x1,
                    PLD_Panel = "BACK",
                    PLD_VerticalPosition = "LOWER",
                    PLD_HorizontalPosition = "LEFT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x3)
            })
        }
        // Rear USB 3 Type-A jack 4, SuperSpeed signals (pairs HS04)
        Device (SS04)
        {
            Name (_ADR, 0x0C)
            Name (_UPC, Package (0x04)
            {
                0xFF,  // connectable
                0x03,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x1,
                    PLD_Panel = "BACK",
                    PLD_VerticalPosition = "LOWER",
                    PLD_HorizontalPosition = "RIGHT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x4)
            })
        }
    }
}
