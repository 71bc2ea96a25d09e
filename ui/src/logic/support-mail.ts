import { appVersion, supportEmailAddress } from './app-config';

export const supportMailSubject = 'Veltrow support request';

export function supportMailBody(version: string = appVersion): string {
  return [
    `Veltrow version: ${version}`,
    'Operating system:',
    '',
    'What happened:',
    '',
    'Steps to reproduce:',
  ]
    .map((line) => `${line}\n`)
    .join('');
}

/**
 * The mailto: URL of a support request. encodeURIComponent escapes exactly what a URI
 * component needs (space as %20, never "+"); the address itself stays as it is.
 */
export function supportMailUrl(
  address: string = supportEmailAddress,
  version: string = appVersion,
): string {
  return (
    `mailto:${address}?subject=${encodeURIComponent(supportMailSubject)}` +
    `&body=${encodeURIComponent(supportMailBody(version))}`
  );
}
