#pragma once
// Makes the deliverer classes known: their archive classes and the list a new
// destination stage offers (FTP, SFTP, local folder). Safe to call more than once.

void RegisterDeliveryFamily();
