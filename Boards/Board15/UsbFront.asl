// Board 15: the two front USB 3 Type-A jacks, USB 2.0 and SuperSpeed
// signals (xHCI root hub ports 1, 2, 5 and 6).
DefinitionBlock ("", "SSDT", 2, "QVLN", "B15FRONT", 0x00001000)
{
    External (\_SB.PCI0.XHC.RHUB, DeviceObj)

    Scope (\_SB.PCI0.XHC.RHUB)
    {
        // Front USB 3 Type-A jack 1, USB 2.0 signals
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
                    PLD_Panel = "FRONT",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "LEFT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x1)
            })
        }
        // Front USB 3 Type-A jack 2, USB 2.0 signals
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
                    PLD_Panel = "FRONT",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "RIGHT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x2)
            })
        }
        // Front USB 3 Type-A jack 1, SuperSpeed signals
        Device (SS01)
        {
            Name (_ADR, 0x05)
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
                    PLD_Panel = "FRONT",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "LEFT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x1)
            })
        }
        // Front USB 3 Type-A jack 2, SuperSpeed signals
        Device (SS02)
        {
            Name (_ADR, 0x06)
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
                    PLD_Panel = "FRONT",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "RIGHT",
                    PLD_Shape = "HORIZONTALRECTANGLE",
                    PLD_GroupToken = 0x1,
                    PLD_GroupPosition = 0x2)
            })
        }
    }
}
