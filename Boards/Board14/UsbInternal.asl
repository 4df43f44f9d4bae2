// Board 14: internal USB 2.0 ports (xHCI root hub ports 5-8): the BMC's
// virtual devices, an internal boot-key socket and one unrouted port.
DefinitionBlock ("", "SSDT", 2, "QVLN", "B14INTRN", 0x00001000)
{
    External (\_SB.PCI0.XHC.RHUB, DeviceObj)

    Scope (\_SB.PCI0.XHC.RHUB)
    {
        // Internal header, BMC virtual keyboard and mouse
        Device (HS05)
        {
            Name (_ADR, 0x05)
            Name (_UPC, Package (0x04)
            {
                0xFF,  // connectable
                0xFF,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x0,
                    PLD_Panel = "UNKNOWN",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "CENTER",
                    PLD_Shape = "UNKNOWN",
                    PLD_GroupToken = 0x2,
                    PLD_GroupPosition = 0x1)
            })
        }
        // Internal header, BMC virtual media
        Device (HS06)
        {
            Name (_ADR, 0x06)
            Name (_UPC, Package (0x04)
            {
                0xFF,  // connectable
                0xFF,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x0,
                    PLD_Panel = "UNKNOWN",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "CENTER",
                    PLD_Shape = "UNKNOWN",
                    PLD_GroupToken = 0x2,
                    PLD_GroupPosition = 0x2)
            })
        }
        // Internal Type-A socket for a boot key
        Device (HS07)
        {
            Name (_ADR, 0x07)
            Name (_UPC, Package (0x04)
            {
                0xFF,  // connectable
                0x00,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x0,
                    PLD_Panel = "UNKNOWN",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "CENTER",
                    PLD_Shape = "UNKNOWN",
                    PLD_GroupToken = 0x3,
                    PLD_GroupPosition = 0x1)
            })
        }
        // Not routed on this board
        Device (HS08)
        {
            Name (_ADR, 0x08)
            Name (_UPC, Package (0x04)
            {
                0x00,  // connectable
                0x00,  // connector type (ACPI 6.5, 9.14)
                Zero,
                Zero
            })
            Name (_PLD, Package (0x01)
            {
                ToPLD (
                    PLD_Revision = 0x2,
                    PLD_IgnoreColor = 0x1,
                    PLD_UserVisible = 0x0,
                    PLD_Panel = "UNKNOWN",
                    PLD_VerticalPosition = "CENTER",
                    PLD_HorizontalPosition = "CENTER",
                    PLD_Shape = "UNKNOWN",
                    PLD_GroupToken = 0x0,
                    PLD_GroupPosition = 0x0)
            })
        }
    }
}
