// Board 14: rear USB 2.0 signal pairs of the four rear Type-A jacks
// (xHCI root hub ports 1-4).
DefinitionBlock ("", "SSDT", 2, "QVLN", "B14REAR2", 0x00001000)
{
    External (\_SB.PCI0.XHC.RHUB, DeviceObj)

    Scope (\_SB.PCI0.XHC.RHUB)
    {
        // Rear USB 3 Type-A jack 1, USB 2.0 signals
        Device (HS01)
        {
            Name (_ADR, 0x01)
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
        // Rear USB 3 Type-A jack 2, USB 2.0 signals
        Device (HS02)
        {
            Name (_ADR, 0x02)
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
        // Rear USB 3 Type-A jack 3, USB 2.0 signals
        Device (HS03)
        {
            Name (_ADR, 0x03)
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
        // Rear USB 3 Type-A jack 4, USB 2.0 signals
        Device (HS04)
        {
            Name (_ADR, 0x04)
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
